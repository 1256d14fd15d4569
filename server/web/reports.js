// Dunmere's reports: a week, month or year per project, application and site, the timesheet with
// its export and billing, the unassigned time and the project rules.
"use strict";

const FIELDS = [["application", "Application"], ["title", "Window title"], ["host", "Web site"], ["path", "Web path"], ["document", "Document"], ["window", "Title or address"]];
// The year view's columns, named in the reader's language.
const MONTHS = Array.from({ length: 12 }, (_, m) => new Date(2000, m, 1).toLocaleDateString(navigator.languages, { month: "short" }));

// ---- Helpers ---------------------------------------------------------------------------------
const hours = (ms) => (ms / 3600000).toFixed(2);
// A stored project colour only when it is plainly a colour; otherwise one made from the name.
function colorOf(name) {
  const stored = report && report.colors[name];
  return isColorText(stored) ? stored : `hsl(${hue(name)} 58% 52%)`;
}
const UNASSIGNED_COLOR = "#c9ced9";

// ---- Period ----------------------------------------------------------------------------------
const params = new URLSearchParams(location.search);
let view = ["week", "month", "year"].includes(params.get("view")) ? params.get("view") : "week";
let anchor = dayFromKey(params.get("day"));
let report = null;

function period() {
  if (view === "week") {
    const first = addDays(anchor, -((anchor.getDay() - WEEK_START + 7) % 7)); // weeks begin on the day chosen
    return { first, last: addDays(first, 6) };
  }
  if (view === "month") return { first: new Date(anchor.getFullYear(), anchor.getMonth(), 1), last: new Date(anchor.getFullYear(), anchor.getMonth() + 1, 0) };
  return { first: new Date(anchor.getFullYear(), 0, 1), last: new Date(anchor.getFullYear(), 11, 31) };
}
function periodTitle({ first, last }) {
  if (view === "week") {
    const f = first.toLocaleDateString(navigator.languages, { day: "numeric", month: "long" });
    return `${f} – ${last.toLocaleDateString(navigator.languages, { day: "numeric", month: "long", year: "numeric" })}`;
  }
  if (view === "month") return first.toLocaleDateString(navigator.languages, { month: "long", year: "numeric" });
  return String(first.getFullYear());
}
function step(n) {
  if (view === "week") anchor = addDays(anchor, 7 * n);
  else if (view === "month") anchor = new Date(anchor.getFullYear(), anchor.getMonth() + n, 1);
  else anchor = new Date(anchor.getFullYear() + n, 0, 1);
  navigate();
}
function navigate() {
  const query = new URLSearchParams({ view, day: dayKey(anchor) });
  history.pushState(null, "", `?${query}`);
  load();
}

// ---- Rendering -------------------------------------------------------------------------------
function renderTiles(r) {
  const assigned = r.projects.reduce((t, [, ms]) => t + ms, 0);
  const active = r.days.filter((d) => d.focus > 0).length;
  const top = r.projects[0];
  $("tiles").innerHTML = [
    ["Focus time", duration(r.focus), `${active} active day${active === 1 ? "" : "s"}`],
    ["On projects", duration(assigned), top ? `most: ${top[0]}` : "no project yet"],
    ["Unassigned", duration(r.unassigned), "claimed by no activity or rule"],
    ["Idle", duration(r.idle), focusChanges(r.days.reduce((t, d) => t + d.switches, 0))],
  ].map(([label, value, hint]) => `<div class="tile"><div class="label">${escapeHtml(label)}</div><div class="value" title="${escapeHtml(value)}">${escapeHtml(value)}</div><div class="hint">${escapeHtml(hint)}</div></div>`).join("");
}

function focusChanges(n) { return `${n.toLocaleString()} focus change${n === 1 ? "" : "s"}`; }

function renderBars(list, el, color) {
  const max = list.length ? list[0][1] : 0;
  $(el).innerHTML = list.length ? list.slice(0, 12).map(([name, ms]) =>
    `<li><span class="name" title="${escapeHtml(name)}">${escapeHtml(name)}</span><span class="time">${duration(ms)}</span><span class="bar"><i style="width:${(ms / max) * 100}%;--c:${escapeHtml(color(name))}"></i></span></li>`).join("")
    : `<li class="none">Nothing in this period</li>`;
}

// Columns of the chart and the timesheet: days, or months in the year view.
function columns(r) {
  if (view !== "year") {
    return r.days.map((d) => {
      const date = dayFromKey(d.day);
      return { label: view === "week" ? date.toLocaleDateString(navigator.languages, { weekday: "short", day: "numeric" }) : String(date.getDate()), days: [d] };
    });
  }
  const months = MONTHS.map((label) => ({ label, days: [] }));
  for (const d of r.days) months[+d.day.slice(5, 7) - 1].days.push(d);
  return months;
}

let chart = null;
function renderChart(r) {
  const available = typeof Chart !== "undefined";
  $("chart-missing").hidden = available;
  document.querySelector(".chart-box").hidden = !available;
  $("chart-title").textContent = view === "year" ? "Time per project and month" : "Time per project and day";
  if (!available) return;
  const cols = columns(r);
  const names = r.projects.slice(0, 8).map(([n]) => n);
  const other = r.projects.length > 8;
  const sum = (col, pick) => col.days.reduce((t, d) => t + pick(d), 0) / 3600000;
  const datasets = names.map((n) => ({ label: n, backgroundColor: colorOf(n), data: cols.map((c) => sum(c, (d) => d.projects[n] || 0)) }));
  if (other) datasets.push({ label: t("Other projects"), backgroundColor: "#9aa3b5", data: cols.map((c) => sum(c, (d) => Object.entries(d.projects).filter(([n]) => !names.includes(n)).reduce((t, [, ms]) => t + ms, 0))) });
  datasets.push({ label: t("Unassigned"), backgroundColor: UNASSIGNED_COLOR, data: cols.map((c) => sum(c, (d) => d.unassigned)) });
  if (chart) chart.destroy();
  chart = new Chart($("chart"), {
    type: "bar",
    data: { labels: cols.map((c) => c.label), datasets },
    options: {
      animation: false, maintainAspectRatio: false,
      scales: { x: { stacked: true, grid: { display: false } }, y: { stacked: true, title: { display: true, text: t("hours") } } },
      plugins: { legend: { position: "bottom", labels: { boxWidth: 12 } }, tooltip: { callbacks: { label: (c) => `${c.dataset.label}: ${duration(c.raw * 3600000)}` } } },
    },
  });
}

// ---- Timesheet -------------------------------------------------------------------------------
// Hourly rates per project, kept by Dunmere; optional. Rates an earlier version kept in this
// browser move there once.
const RATES_KEY = "dunmere.rates";
let rates = {};
let ratesReady = null;
async function loadRates() {
  rates = await api("/api/rates");
  let kept = null;
  try { kept = JSON.parse(localStorage.getItem(RATES_KEY) || "null"); } catch { kept = null; }
  if (kept && typeof kept === "object" && !Array.isArray(kept)) {
    const moved = { ...kept, ...rates };
    for (const [name, rate] of Object.entries(moved)) if (!Number.isFinite(rate) || rate < 0) delete moved[name];
    rates = await api("/api/rates", { method: "PUT", body: JSON.stringify(moved) });
  }
  localStorage.removeItem(RATES_KEY);
}
async function setRate(project, text) {
  const rate = Number(text);
  const changed = { ...rates };
  if (text.trim() === "" || !Number.isFinite(rate) || rate < 0) delete changed[project];
  else changed[project] = rate;
  rates = await api("/api/rates", { method: "PUT", body: JSON.stringify(changed) });
}
const money = (n) => n.toLocaleString([], { minimumFractionDigits: 2, maximumFractionDigits: 2 });

function timesheetQuery(format) {
  const { first, last } = period();
  const q = new URLSearchParams({ from: dayKey(first), to: dayKey(last), step: $("ts-step").value, format });
  if ($("ts-details").checked) q.set("details", "1");
  return `/api/timesheet?${q}`;
}
async function renderTimesheet() {
  $("ts-csv").href = timesheetQuery("csv");
  $("ts-json").href = timesheetQuery("json");
  const sheet = await api(timesheetQuery("json"));
  const billed = new Set(sheet.billedDays);
  // The year view sums the days of each month; exports stay per day.
  let heads = sheet.days.map((d) => ({ label: view === "week" ? dayFromKey(d).toLocaleDateString(navigator.languages, { weekday: "short", day: "numeric" }) : String(dayFromKey(d).getDate()), billed: billed.has(d), idx: [sheet.days.indexOf(d)] }));
  if (view === "year") heads = MONTHS.map((label, m) => ({ label, billed: false, idx: sheet.days.map((d, i) => (+d.slice(5, 7) - 1 === m ? i : -1)).filter((i) => i >= 0) }));
  const cell = (ms) => `<td class="${ms ? "" : "zero"}">${ms ? hours(ms) : "–"}</td>`;
  const sumOf = (list, idx) => idx.reduce((t, i) => t + list[i], 0);
  const rateCell = (p) => `<td class="rate"><input type="number" min="0" step="any" inputmode="decimal" aria-label="Hourly rate of ${escapeHtml(p.project)}" data-project="${escapeHtml(p.project)}" value="${p.rate ?? ""}" placeholder="–"></td>`;
  const amountCell = (amount) => `<td class="${amount ? "" : "zero"}">${amount ? money(amount) : "–"}</td>`;
  const rows = sheet.projects.map((p) => `<tr><td><span class="swatch" style="--c:${escapeHtml(colorOf(p.project))}"></span>${escapeHtml(p.project)}</td>${heads.map((h) => cell(sumOf(p.days, h.idx))).join("")}<td><b>${hours(p.total)}</b></td>${rateCell(p)}${amountCell(p.amount)}</tr>`).join("");
  $("ts-table").innerHTML = `<thead><tr><th>Project (hours)</th>${heads.map((h) => `<th class="${h.billed ? "billed" : ""}" title="${h.billed ? "billed" : ""}">${escapeHtml(h.label)}${h.billed ? " ✓" : ""}</th>`).join("")}<th>Total</th><th title="Optional, kept by Dunmere">Rate / h</th><th>Amount</th></tr></thead>` +
    `<tbody>${rows || `<tr><td colspan="${heads.length + 4}" class="muted">No project time in this period.</td></tr>`}</tbody>` +
    `<tfoot><tr><td>Total</td>${heads.map((h) => cell(sumOf(sheet.dayTotals, h.idx))).join("")}<td>${hours(sheet.total)}</td><td></td>${amountCell(sheet.amount)}</tr></tfoot>`;
  $("ts-table").classList.toggle("month", view === "month");
  document.querySelectorAll("#ts-table input[data-project]").forEach((input) => input.addEventListener("change", () => {
    setRate(input.dataset.project, input.value).then(renderTimesheet).catch((err) => showStatus(`Could not save the rate: ${err.message}`));
  }));
  const allBilled = sheet.days.length > 0 && sheet.days.every((d) => billed.has(d));
  $("ts-bill").disabled = billed.size > 0;
  $("ts-billed").textContent = allBilled ? "This period is billed: its project times are locked against rule changes."
    : billed.size ? `${billed.size} day${billed.size === 1 ? " is" : "s are"} billed already (✓); a period can be billed when none of its days is.` : "";
}
// The entries behind the grid: when, what and why, with the user's notes.
const ENTRY_SOURCES = { rule: "Rule", away: "Away period", hand: "By hand" };
// Listed when opened: a busy month holds thousands of entries, and the grid comes first.
async function renderEntries() {
  const { first, last } = period();
  const q = new URLSearchParams({ from: dayKey(first), to: dayKey(last) });
  $("ts-entries-csv").href = `/api/timesheet/entries?${q}&format=csv`;
  $("ts-entries-csv").hidden = view === "year";
  if (!$("ts-entries-box").open) { $("ts-entries").innerHTML = ""; return; }
  if (view === "year") {
    $("ts-entries").innerHTML = `<tbody><tr><td class="muted">Choose a week or a month to list its entries.</td></tr></tbody>`;
    return;
  }
  const { entries } = await api(`/api/timesheet/entries?${q}`);
  const dateFormat = new Intl.DateTimeFormat(navigator.languages, { weekday: "short", day: "numeric", month: "short" });
  const timeFormat = new Intl.DateTimeFormat(navigator.languages, { hour: "2-digit", minute: "2-digit" });
  const dates = new Map();
  const date = (key) => dates.get(key) ?? dates.set(key, escapeHtml(dateFormat.format(dayFromKey(key)))).get(key);
  const source = (e) => e.source === "activity" ? t(`Activity: ${e.activity}`) : t(ENTRY_SOURCES[e.source] || e.source);
  const rows = entries.map((e) => `<tr><td>${date(e.day)}</td><td>${timeFormat.format(e.start)}</td><td>${timeFormat.format(e.end)}</td><td>${duration(e.ms)}</td>` +
    `<td>${escapeHtml(e.project)}</td><td>${escapeHtml(source(e))}</td><td class="note">${escapeHtml(e.note)}</td></tr>`).join("");
  $("ts-entries").innerHTML = `<thead><tr><th>Date</th><th>Start</th><th>End</th><th>Duration</th><th>Project</th><th>Activity or rule</th><th>Notes</th></tr></thead>` +
    `<tbody>${rows || `<tr><td colspan="7" class="muted">No entries in this period.</td></tr>`}</tbody>`;
  document.body.dataset.entries = `${view}:${dayKey(first)}`;
  requestAnimationFrame(() => setTimeout(() => performance.mark("dunmere:entries-painted")));
}
$("ts-entries-box").addEventListener("toggle", () => renderEntries().catch((err) => showStatus(`Could not list the entries: ${err.message}`)));

async function markBilled() {
  const { first, last } = period();
  $("ts-bill").disabled = true;
  try {
    await api("/api/billed", { method: "POST", body: JSON.stringify({ from: dayKey(first), to: dayKey(last) }) });
    await load();
  } catch (err) {
    showStatus(`Could not mark the period as billed: ${err.message}`);
    $("ts-bill").disabled = false;
  }
}

// ---- Unassigned inbox ------------------------------------------------------------------------
let inbox = null;
function renderInbox(data) {
  inbox = data;
  $("inbox-total").textContent = data.ms ? `· ${duration(data.ms)}` : "";
  const groups = [["applications", "By application", "application"], ["sites", "By web site", "host"], ["documents", "By document", "document"], ["words", "Frequent title words", "title"]];
  const html = groups.filter(([key]) => data[key].length).map(([key, label, field]) =>
    `<div class="inbox-group"><h3>${escapeHtml(label)}</h3><ol>${data[key].map(([name, ms], i) =>
      `<li><span class="name" title="${escapeHtml(name)}">${escapeHtml(name)}</span><span class="time">${duration(ms)}</span><button type="button" class="make-rule" data-group="${escapeHtml(key)}" data-index="${i}" data-field="${escapeHtml(field)}">Make rule</button></li>`).join("")}</ol></div>`).join("");
  $("inbox-groups").innerHTML = html || `<div class="muted">Nothing unassigned in this period.</div>`;
}

// ---- Rules -----------------------------------------------------------------------------------
// German keeps its nouns capitalised.
const fieldLabel = (f) => { const label = t((FIELDS.find(([k]) => k === f) || [f, f])[1]); return GERMAN_WANTED ? label : label.toLowerCase(); };
function ruleText(rule) {
  const conditions = rule.conditions.map((c) => `${c.not ? t("not") + " " : ""}${escapeHtml(fieldLabel(c.field))} ${t(c.match === "regex" ? "matches" : "contains")} “${escapeHtml(c.value)}”`).join(` ${t("and")} `);
  return `${t("If")} ${conditions} → <b>${escapeHtml(rule.project)}</b>`;
}
function renderRules(rules) {
  $("rule-list").innerHTML = rules.length ? rules.map((r, i) =>
    `<li data-id="${escapeHtml(r.id)}"><div class="rule-row"><span class="rule-text">${ruleText(r)}</span>` +
    `<button type="button" class="move" data-id="${escapeHtml(r.id)}" data-position="${i - 1}" title="Earlier" ${i === 0 ? "disabled" : ""}>↑</button>` +
    `<button type="button" class="move" data-id="${escapeHtml(r.id)}" data-position="${i + 1}" title="Later" ${i === rules.length - 1 ? "disabled" : ""}>↓</button>` +
    `<button type="button" class="delete" data-id="${escapeHtml(r.id)}" title="Delete rule">✕</button></div></li>`).join("")
    : `<li class="none">No rules yet.</li>`;
}
function addCondition(field = "application", value = "", match = "contains", not = false) {
  const row = document.createElement("div");
  row.className = "condition";
  row.innerHTML = `<select class="c-not" aria-label="Holds when"><option value="">if</option><option value="not">not</option></select>` +
    `<select class="c-field" aria-label="Field">${FIELDS.map(([k, l]) => `<option value="${k}">${escapeHtml(l)}</option>`).join("")}</select>` +
    `<select class="c-match" aria-label="Match"><option value="contains">contains</option><option value="regex">matches regex</option></select>` +
    `<input class="c-value" type="text" aria-label="Text" placeholder="text or regular expression">` +
    `<button type="button" class="remove" title="Remove condition">&times;</button>`;
  row.querySelector(".c-not").value = not ? "not" : "";
  row.querySelector(".c-field").value = field;
  row.querySelector(".c-match").value = match;
  row.querySelector(".c-value").value = value;
  $("rule-conditions").append(row);
}
function ruleFromForm() {
  return {
    project: $("rule-project").value.trim(),
    conditions: [...document.querySelectorAll("#rule-conditions .condition")].map((row) => ({
      field: row.querySelector(".c-field").value, match: row.querySelector(".c-match").value,
      not: row.querySelector(".c-not").value === "not", value: row.querySelector(".c-value").value,
    })),
  };
}
function showPreview(html, error) {
  const out = $("rule-preview-out");
  out.innerHTML = html;
  out.classList.toggle("error", !!error);
  out.hidden = !html;
}
async function previewRule() {
  const rule = ruleFromForm();
  if (!rule.project) rule.project = "Preview";
  try {
    const p = await api("/api/rules/preview", { method: "POST", body: JSON.stringify(rule) });
    const summary = p.ms ? `Would claim <b>${duration(p.ms)}</b> over ${p.days} day${p.days === 1 ? "" : "s"}` : "Would claim nothing recorded so far";
    const free = p.ms ? ` · ${duration(p.unassigned)} of it unassigned now` : "";
    showPreview(`${summary}${free}${p.examples.length ? `<ul>${p.examples.map(([n, ms]) => `<li>${escapeHtml(n)} (${duration(ms)})</li>`).join("")}</ul>` : ""}`);
  } catch (err) {
    showPreview(escapeHtml(err.message), true);
  }
}
function resetRuleForm() {
  $("rule-form").reset();
  $("rule-conditions").innerHTML = "";
  addCondition();
  showPreview("");
}

// ---- Focus -----------------------------------------------------------------------------------
async function renderFocus() {
  if (view === "year") {
    $("focus-summary").textContent = "Choose a week or a month to see how focused the time was.";
    $("focus-table").innerHTML = "";
    return;
  }
  const { first, last } = period();
  const f = await api(`/api/focus?from=${dayKey(first)}&to=${dayKey(last)}`);
  const perHour = f.focus ? (f.switches / (f.focus / 3600000)).toFixed(1) : "0";
  const share = f.focus ? Math.round((f.inLongBlocks / f.focus) * 100) : 0;
  $("focus-summary").textContent = f.focus
    ? `${focusChanges(f.switches)}, ${perHour} per hour of focus; ${share}% of the time in unbroken blocks of 25 minutes or more.`
    : "Nothing recorded in this period.";
  $("focus-table").innerHTML = f.projects.length ? `<thead><tr><th>Project</th><th>Time</th><th>Longest block</th><th>In blocks ≥ 25 min</th></tr></thead><tbody>` +
    f.projects.map((p) => `<tr><td>${p.project ? `<span class="swatch" style="--c:${escapeHtml(colorOf(p.project))}"></span>${escapeHtml(p.project)}` : `<span class="swatch" style="--c:${UNASSIGNED_COLOR}"></span><i>Unassigned</i>`}</td>` +
      `<td>${duration(p.total)}</td><td>${duration(p.longest)}</td><td>${p.total ? Math.round((p.inLongBlocks / p.total) * 100) : 0}%</td></tr>`).join("") + "</tbody>" : "";
}

// ---- Search ----------------------------------------------------------------------------------
async function search(e) {
  e.preventDefault();
  const q = $("search-text").value.trim();
  if (q.length < 2) return;
  const { first, last } = period();
  try {
    const r = await api(`/api/search?${new URLSearchParams({ q, from: dayKey(first), to: dayKey(last) })}`);
    $("search-summary").textContent = r.days.length
      ? `“${q}”: ${duration(r.ms)} over ${r.days.length} day${r.days.length === 1 ? "" : "s"}`
      : `Nothing in this period matches “${q}”.`;
    $("search-results").innerHTML = r.days.map((d) => `<li><div class="head"><a href="/?day=${escapeHtml(d.day)}">${escapeHtml(dayFromKey(d.day).toLocaleDateString(navigator.languages, { weekday: "short", day: "numeric", month: "short", year: "numeric" }))}</a><span class="muted">${d.ms ? duration(d.ms) : ""}</span></div>` +
      d.windows.map(([n, ms]) => `<div class="sub">${escapeHtml(n)} (${duration(ms)})</div>`).join("") +
      d.notes.map((n) => `<div class="note">${escapeHtml(n.text)}</div>`).join("") + "</li>").join("");
    $("search-rule").hidden = !r.days.some((d) => d.ms > 0);
    $("search-rule").dataset.q = q;
  } catch (err) {
    $("search-summary").textContent = `Could not search: ${err.message}`;
  }
}

// ---- Page ------------------------------------------------------------------------------------
async function load() {
  const p = period();
  const from = dayKey(p.first), to = dayKey(p.last);
  $("range-title").textContent = periodTitle(p);
  $("range-sub").textContent = `${from} – ${to}`;
  for (const v of ["week", "month", "year"]) {
    $(`view-${v}`).classList.toggle("active", v === view);
    $(`view-${v}`).href = `?view=${v}&day=${dayKey(anchor)}`;
  }
  try {
    const [r, unassigned, rules] = await Promise.all([
      api(`/api/report?from=${from}&to=${to}`), api(`/api/unassigned?from=${from}&to=${to}`), api("/api/rules")]);
    report = r;
    renderTiles(r);
    renderChart(r);
    renderBars(r.projects, "totals-projects", colorOf);
    renderBars(r.applications, "totals-apps", (n) => `hsl(${hue(n || "?")} 62% 52%)`);
    renderBars(r.sites, "totals-sites", (n) => `hsl(${hue(n)} 50% 50%)`);
    renderInbox(unassigned);
    renderRules(rules);
    await (ratesReady ||= loadRates());
    await renderTimesheet();
    await renderEntries();
    await renderFocus();
    showStatus("");
    document.body.dataset.loaded = `${view}:${from}`;
    // For measuring: the period is in the page, and (a frame later) on the screen.
    requestAnimationFrame(() => setTimeout(() => performance.mark("dunmere:reports-painted")));
  } catch (err) {
    showStatus(`Could not load the report: ${err.message}`);
  }
}

$("prev").addEventListener("click", () => step(-1));
$("next").addEventListener("click", () => step(1));
$("today").addEventListener("click", () => { anchor = dayFromKey(); navigate(); });
for (const v of ["week", "month", "year"]) {
  $(`view-${v}`).addEventListener("click", (e) => { e.preventDefault(); view = v; navigate(); });
}
window.addEventListener("popstate", () => {
  const q = new URLSearchParams(location.search);
  view = ["week", "month", "year"].includes(q.get("view")) ? q.get("view") : "week";
  anchor = dayFromKey(q.get("day"));
  load();
});
$("ts-step").addEventListener("change", () => renderTimesheet().catch((err) => showStatus(err.message)));
$("ts-details").addEventListener("change", () => { $("ts-csv").href = timesheetQuery("csv"); $("ts-json").href = timesheetQuery("json"); });
$("ts-bill").addEventListener("click", markBilled);
$("inbox-groups").addEventListener("click", (e) => {
  const button = e.target.closest(".make-rule");
  if (!button || !inbox) return;
  const [name] = inbox[button.dataset.group][+button.dataset.index];
  resetRuleForm();
  document.querySelector("#rule-conditions .condition").remove();
  addCondition(button.dataset.field, name);
  $("rule-project").focus();
  $("rules").scrollIntoView({ behavior: "smooth", block: "start" });
  previewRule();
});
$("search-form").addEventListener("submit", search);
$("search-rule").addEventListener("click", () => {
  resetRuleForm();
  document.querySelector("#rule-conditions .condition").remove();
  // Where the search looks: the title and the address (or document), so the rule claims every hit.
  addCondition("window", $("search-rule").dataset.q);
  $("rule-project").focus();
  $("rules").scrollIntoView({ behavior: "smooth", block: "start" });
  previewRule();
});
$("rule-add-condition").addEventListener("click", () => addCondition());
$("rule-conditions").addEventListener("click", (e) => {
  const button = e.target.closest(".remove");
  if (button && document.querySelectorAll("#rule-conditions .condition").length > 1) button.closest(".condition").remove();
});
$("rule-preview").addEventListener("click", previewRule);
$("rule-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  try {
    await api("/api/rules", { method: "POST", body: JSON.stringify(ruleFromForm()) });
    resetRuleForm();
    await load();
  } catch (err) {
    showPreview(escapeHtml(err.message), true);
  }
});
$("rule-list").addEventListener("click", async (e) => {
  const button = e.target.closest("button");
  if (!button) return;
  try {
    if (button.classList.contains("delete")) await api(`/api/rules/${encodeURIComponent(button.dataset.id)}`, { method: "DELETE" });
    else await api(`/api/rules/${encodeURIComponent(button.dataset.id)}`, { method: "PUT", body: JSON.stringify({ position: +button.dataset.position }) });
    await load();
  } catch (err) {
    showStatus(`Could not change the rule: ${err.message}`);
  }
});
resetRuleForm();
load();
