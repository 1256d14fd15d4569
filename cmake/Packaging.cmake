# What the program needs to run, and how it is shipped.

# tr_program: the client, Dunmere and the staged resources, without any test or benchmark.
# scripts/run.sh builds only this.
add_custom_target(tr_program)
add_dependencies(tr_program tavrin-x dunmere dunmere_stage tavrin_resources)
