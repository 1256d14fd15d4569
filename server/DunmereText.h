#pragma once
// Texts compared without regard to case, as Unicode folds case ("MÜLLER" and "müller", "STRASSE"
// and "Straße" are the same text): search, rules and project names all fold the same way.
#include <string>
#include <string_view>

namespace dunmere {

// `text` (UTF-8) with its case folded; invalid bytes become U+FFFD.
std::string foldCase(std::string_view text);
// Whether `text` contains `folded`, a text foldCase gave.
bool containsFolded(std::string_view text, std::string_view folded);

} // namespace dunmere
