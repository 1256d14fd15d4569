// Dunmere's projects and data ("/manage.html"): projects renamed or merged with their history, and
// recorded time deleted or blanked for good after a preview of what goes.
"use strict";

performance.mark("dunmere:script");

const colorOf = (p) => (isColorText(p.color) ? p.color : `hsl(${hue(p.name)} 55% 48%)`);

// ---- Projects --------------------------------------------------------------------------------
let projects = [];

function renderProjects() {
  $("no-projects").hidden = projects.length > 0;
  $("project-list").innerHTML = projects.map((p) => {
    const others = projects.filter((o) => o.id !== p.id)
      .map((o) => `<option value="${escapeHtml(o.id)}">${escapeHtml(o.name)}</option>`).join("");
    return `<tr data-id="${escapeHtml(p.id)}"><td><span class="swatch" style="--c:${escapeHtml(colorOf(p))}"></span><span class="project-name">${escapeHtml(p.name)}</span></td>` +
      `<td class="num">${escapeHtml(p.activities.toLocaleString())}</td><td class="num">${escapeHtml(duration(p.activityTime))}</td>` +
      `<td><input class="rename-input" value="${escapeHtml(p.name)}" maxlength="200" aria-label="New name"> <button class="rename">Rename</button></td>` +
      `<td>${others ? `<select class="merge-into" aria-label="Merge into"><option value="">—</option>${others}</select> <button class="merge">Merge</button>` : ""}</td></tr>`;
  }).join("");
}

async function loadProjects() {
  projects = await api("/api/projects");
  renderProjects();
}

async function renameProject(id, name) {
  try {
    await api(`/api/projects/${encodeURIComponent(id)}`, { method: "PUT", body: JSON.stringify({ name }) });
    showStatus("");
    await loadProjects();
  } catch (err) { showStatus(`Could not rename the project: ${err.message}`); }
}

function setupProjects() {
  $("project-list").addEventListener("click", (e) => {
    const row = e.target.closest("tr");
    if (!row) return;
    if (e.target.closest(".rename")) {
      const name = row.querySelector(".rename-input").value.trim();
      if (name) renameProject(row.dataset.id, name);
    } else if (e.target.closest(".merge")) {
      const into = projects.find((p) => String(p.id) === row.querySelector(".merge-into").value);
      if (into) renameProject(row.dataset.id, into.name);
    }
  });
}

// ---- Deleting and blanking -------------------------------------------------------------------
let planned = null; // the request previewed, with its token

function eraseRequest() {
  const what = document.querySelector("input[name=erase-what]:checked").value;
  const request = { blank: document.querySelector("input[name=erase-how]:checked").value === "blank" };
  if (what === "range") {
    const from = new Date($("erase-from").value).getTime(), to = new Date($("erase-to").value).getTime();
    if (!isFinite(from) || !isFinite(to)) throw new Error(t("Give the range's start and end."));
    Object.assign(request, { from, to });
  } else if (what === "application") {
    request.application = $("erase-app").value.trim();
    if (!request.application) throw new Error(t("Name the application."));
  } else {
    request.site = $("erase-host").value.trim();
    if (!request.site) throw new Error(t("Name the web site."));
  }
  return request;
}

function planText(plan, done, blank) {
  const days = plan.days.length === 1 ? "1 day" : `${plan.days.length} days`;
  const shots = plan.screenshots === 1 ? "1 screenshot" : `${plan.screenshots} screenshots`;
  const events = plan.events === 1 ? "1 event" : `${plan.events.toLocaleString()} events`;
  if (blank) return done ? `Blanked ${events}: ${duration(plan.focus)} of focus on ${days}.` : `Blanks the titles and addresses of ${events}: ${duration(plan.focus)} of focus on ${days}.`;
  return done ? `Deleted ${events} and ${shots}: ${duration(plan.focus)} of focus and ${duration(plan.idle)} idle on ${days}.`
    : `Deletes ${events} and ${shots}: ${duration(plan.focus)} of focus and ${duration(plan.idle)} idle on ${days}.`;
}

function showPlan(plan, request, done) {
  const box = $("erase-result");
  box.hidden = false;
  const nothing = plan.events === 0 && plan.focus === 0 && plan.idle === 0;
  box.innerHTML = `<div id="erase-summary"><b>${escapeHtml(nothing && !done ? t("Nothing recorded matches.") : planText(plan, done, request.blank))}</b></div>` +
    (plan.days.length ? `<div class="days">${escapeHtml(plan.days.join(", "))}</div>` : "") +
    (done || nothing ? "" : `<div><button id="erase-confirm" class="danger">${request.blank ? "Blank them" : "Delete for good"}</button> <button id="erase-cancel">Cancel</button></div>`);
  if (done || nothing) return;
  $("erase-confirm").addEventListener("click", async () => {
    try {
      const result = await api("/api/erase", { method: "POST", body: JSON.stringify({ ...request, token: plan.token }) });
      showStatus("");
      showPlan(result, request, true);
      loadNames();
    } catch (err) { showStatus(`Could not delete: ${err.message}`); }
  });
  $("erase-cancel").addEventListener("click", () => { box.hidden = true; });
}

function setupErase() {
  const now = new Date(), hourAgo = new Date(now.getTime() - 3600000);
  const local = (d) => `${dayKey(d)}T${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  $("erase-from").value = local(hourAgo);
  $("erase-to").value = local(now);
  document.querySelectorAll("input[name=erase-what]").forEach((r) => r.addEventListener("change", () => {
    const what = document.querySelector("input[name=erase-what]:checked").value;
    $("erase-range").hidden = what !== "range";
    $("erase-application").hidden = what !== "application";
    $("erase-site").hidden = what !== "site";
    $("erase-result").hidden = true;
  }));
  $("erase-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      const request = eraseRequest();
      const plan = await api("/api/erase/preview", { method: "POST", body: JSON.stringify(request) });
      showStatus("");
      showPlan(plan, request, false);
    } catch (err) {
      $("erase-result").hidden = true;
      showStatus(`Could not preview: ${err.message}`);
    }
  });
}

// The applications and sites of the last year, offered as names (after the page is shown).
async function loadNames() {
  const today = dayFromKey(), yearAgo = addDays(today, -365);
  try {
    const r = await api(`/api/report?from=${dayKey(yearAgo)}&to=${dayKey(today)}`);
    const options = (list) => list.map(([name]) => `<option value="${escapeHtml(name)}">`).join("");
    $("erase-apps").innerHTML = options(r.applications);
    $("erase-sites").innerHTML = options(r.sites);
  } catch { /* names are a help only */ }
}

async function load() {
  performance.mark("dunmere:data-asked");
  try {
    await loadProjects();
    document.body.dataset.loaded = "manage";
    performance.mark("dunmere:day-shown");
    requestAnimationFrame(() => setTimeout(() => performance.mark("dunmere:day-painted")));
  } catch (err) {
    showStatus(`Could not load the projects: ${err.message}`);
  }
  loadNames();
}

setupProjects();
setupErase();
load();
