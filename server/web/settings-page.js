// The settings page: the week, the hour days begin and the look, kept by Dunmere; the export and
// the imports of the user's data.
"use strict";

function hourLabel(h) {
  return new Date(2000, 0, 1, h).toLocaleTimeString(navigator.languages, { hour: "2-digit", minute: "2-digit" });
}

function show(settings) {
  $("week-start").value = String(settings.weekStart);
  $("day-start").value = String(settings.dayStartHour);
  for (const radio of document.querySelectorAll("input[name=theme]")) radio.checked = radio.value === settings.theme;
  if (settings.theme === "system") delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = settings.theme;
}

async function save(change) {
  try {
    show(await api("/api/settings", { method: "PUT", body: JSON.stringify(change) }));
    $("settings-saved").textContent = t("Saved.");
    showStatus("");
  } catch (err) {
    showStatus(`Could not save the settings: ${err.message}`);
  }
}

async function importFile(input, path) {
  const file = input.files[0];
  if (!file) return;
  $("import-result").classList.remove("error");
  $("import-result").textContent = "";
  try {
    const { added } = await api(path, { method: "POST", body: await file.text() });
    const n = (count, one, many) => `${count} ${count === 1 ? one : many}`;
    $("import-result").textContent = `Added ${n(added.events, "event", "events")}, ${n(added.projects, "project", "projects")}, ` +
      `${n(added.activities, "activity", "activities")}, ${n(added.rules, "rule", "rules")}, ${n(added.awayAnswers, "away answer", "away answers")}, ` +
      `${n(added.manualEntries, "hand edit", "hand edits")} and ${n(added.observations, "note", "notes")}.`;
  } catch (err) {
    $("import-result").classList.add("error");
    $("import-result").textContent = `Could not import the file: ${err.message}`;
  } finally {
    input.value = "";
    document.body.dataset.imported = String(Date.now());
  }
}

for (let h = 0; h <= 12; h++) $("day-start").insertAdjacentHTML("beforeend", `<option value="${h}">${escapeHtml(hourLabel(h))}</option>`);
show(SETTINGS);
$("week-start").addEventListener("change", () => save({ weekStart: Number($("week-start").value) }));
$("day-start").addEventListener("change", () => save({ dayStartHour: Number($("day-start").value) }));
for (const radio of document.querySelectorAll("input[name=theme]")) radio.addEventListener("change", () => save({ theme: radio.value }));
$("import-dunmere").addEventListener("change", (e) => importFile(e.target, "/api/import"));
$("import-aw").addEventListener("change", (e) => importFile(e.target, "/api/import/activitywatch"));
document.body.dataset.loaded = "settings";
// For measuring: the settings are on the screen.
requestAnimationFrame(() => setTimeout(() => performance.mark("dunmere:settings-painted")));
