// Dunmere's web app: the day as a timeline with totals ("/"), and the diary ("/?showobservations=1").
"use strict";

performance.mark("dunmere:script");
const params = new URLSearchParams(location.search);
const diaryMode = params.get("showobservations") === "1";
const HOUR = 3600000, DAY = 86400000;

// ---- Dates -----------------------------------------------------------------------------------
// One formatter for every clock time (making one per call costs more than the formatting), made
// when first needed: load() makes it after asking for the day.
let clockFormat = null;
const clock = (ms) => (clockFormat ||= new Intl.DateTimeFormat([], { hour: "2-digit", minute: "2-digit" })).format(ms);
// A project's colour as stored (any text, for older databases), reduced to a CSS colour that cannot
// carry anything else into a style attribute.
const FALLBACK_COLOR = "#7f7f7f";
function cssColor(text) {
  return isColorText(text) ? text : FALLBACK_COLOR;
}
const appColor = (app) => `hsl(${hue(app || "?")} 62% 52%)`;
const docColor = (app, path, title) => `hsl(${hue(app)} 55% ${58 + (hue(path + title) % 20)}%)`;
function siteOf(path) {
  if (!/^https?:\/\//i.test(path || "")) return null;
  try { return new URL(path).hostname.replace(/^www\./, ""); } catch { return null; }
}
function docLabel(seg) {
  return siteOf(seg.path) ? `${siteOf(seg.path)} — ${seg.title || seg.path}` : (seg.title || seg.path || seg.app);
}

// ---- Data ------------------------------------------------------------------------------------
let day = dayFromKey(params.get("day"));
let model = null;
let selected = null;

// A focus block: what was in front from `start` to `end` (ms), brought there by event `id`; its
// application, document or page and title are those of its window. `count` is the number of blocks
// merged into it. A busy day has tens of thousands: they hold only what differs from block to block.
class Block {
  constructor(id, start, end, win, shot, count = 1) {
    this.id = id; this.start = start; this.end = end; this.win = win; this.shot = shot; this.count = count;
  }
  get app() { return this.win.app; }
  get path() { return this.win.path; }
  get title() { return this.win.title; }
}

// Turns the server's focus blocks and idle periods (read from the events the same way the reports
// read them, windows the client never ended bounded) and the activities into the day's model.
function buildModel(data) {
  const from = data.from, to = Math.min(data.to, Math.max(data.now, data.from));
  // Each block names its window (application, document or page, title) by its place in the list of
  // the day's windows; what the page derives from a window (its site and colours) is worked out
  // once per window, not per block.
  const windows = data.windows.map(([app, path, title]) => ({
    app, path, title, site: siteOf(path), appColor: appColor(app), docColor: docColor(app, path, title), appHtml: escapeHtml(app),
  }));
  const b = data.blocks, focus = new Array(b.length / 5);
  for (let i = 0, j = 0; i < focus.length; i++, j += 5) focus[i] = new Block(b[j], b[j + 1], b[j + 2], windows[b[j + 3]], b[j + 4] === 1);
  const idle = data.idle.map(([start, end]) => ({ start, end }));
  // What the user said away periods were: a break (project null) or time for a project.
  const projectColors = new Map((data.projects || []).map((p) => [p.name, cssColor(p.color)]));
  const away = (data.away || []).map((a) => ({
    ...a, start: Math.max(a.start, from), end: Math.min(a.end, to),
    color: a.project === null ? "#8d95a8" : (projectColors.get(a.project) || `hsl(${hue(a.project)} 55% 48%)`),
  })).filter((a) => a.end > a.start);
  // Time assigned by hand.
  const edits = (data.edits || []).map((e) => ({
    ...e, start: Math.max(e.start, from), end: Math.min(e.end, to),
    color: projectColors.get(e.project) || `hsl(${hue(e.project)} 55% 48%)`,
  })).filter((e) => e.end > e.start);
  for (const i of idle) i.answered = away.filter((a) => a.start < i.end && a.end > i.start).reduce((t, a) => t + Math.min(a.end, i.end) - Math.max(a.start, i.start), 0);

  const activities = data.activities.map((a) => ({
    ...a, color: cssColor(a.color), start: Math.max(a.start, from), end: Math.min(a.end ?? to, to), running: a.end === null,
    realStart: a.start, realEnd: a.end,
  })).filter((a) => a.end > a.start);

  // Neighbouring blocks of the same application (and document) read as one. A block that stays
  // alone is shared with the focus list; one that takes in others is a copy.
  const merge = (list, same) => {
    const out = [];
    let last = null, copy = false;
    for (let i = 0; i < list.length; i++) {
      const s = list[i];
      if (last && same(last, s) && s.start - last.end < 1000) {
        if (!copy) { last = out[out.length - 1] = new Block(last.id, last.start, last.end, last.win, last.shot); copy = true; }
        last.end = s.end; last.count++; last.shot = last.shot || s.shot;
      } else { out.push(s); last = s; copy = false; }
    }
    return out;
  };
  const apps = merge(focus, (a, b) => a.win.app === b.win.app);
  const docs = merge(focus, (a, b) => a.win === b.win);

  // The focus time per window, the windows in the order they first come (ties in the totals keep
  // that order).
  const windowTime = new Map();
  for (const s of focus) windowTime.set(s.win, (windowTime.get(s.win) || 0) + (s.end - s.start));
  const sum = (keyOf) => {
    const totals = new Map();
    for (const [win, ms] of windowTime) {
      const key = keyOf(win);
      if (key) totals.set(key, (totals.get(key) || 0) + ms);
    }
    return [...totals.entries()].sort((a, b) => b[1] - a[1]);
  };
  // The day's time per project as the reports and the timesheet count it: time assigned by hand,
  // activities, away answers, then the rules.
  const activityColors = new Map(activities.map((a) => [a.project, a.color]));
  const projects = new Map((data.projectTime || []).map(([name, time]) => [name, {
    time, color: projectColors.get(name) || activityColors.get(name) || `hsl(${hue(name)} 55% 48%)`,
  }]));
  let first = Infinity, last = -Infinity;
  for (const list of [focus, idle, activities, edits]) {
    for (let i = 0; i < list.length; i++) { first = Math.min(first, list[i].start); last = Math.max(last, list[i].end); }
  }
  return {
    from, to: data.to, now: data.now, focus, idle, away, edits, apps, docs, activities, observations: data.observations,
    projectNames: [...projectColors.keys()],
    eventCount: data.eventCount,
    totals: { apps: sum((w) => w.app || "Unknown"), sites: sum((w) => w.site), projects: [...projects.entries()].sort((a, b) => b[1].time - a[1].time) },
    active: [...windowTime.values()].reduce((t, ms) => t + ms, 0),
    idleTime: idle.reduce((t, s) => t + s.end - s.start, 0),
    first: isFinite(first) ? first : null, last: isFinite(last) ? last : null,
  };
}

// ---- Timeline view ---------------------------------------------------------------------------
function renderDay() {
  const m = model;
  const empty = m.first === null;
  $("empty-day").hidden = !empty;
  $("timeline").hidden = empty;

  const topApp = m.totals.apps[0];
  $("tiles").innerHTML = [
    ["Active time", duration(m.active), `${m.focus.length} focus changes`],
    ["Idle time", duration(m.idleTime), `${m.idle.length} breaks`],
    ["Top application", topApp ? topApp[0] : "—", topApp ? duration(topApp[1]) : "nothing recorded"],
    ["Events", m.eventCount.toLocaleString(), m.first !== null ? `${clock(m.first)} – ${clock(m.last)}` : "—"],
  ].map(([label, value, hint]) => `<div class="tile"><div class="label">${label}</div><div class="value" title="${escapeHtml(value)}">${escapeHtml(value)}</div><div class="hint">${escapeHtml(hint)}</div></div>`).join("");

  if (!empty) {
    // Zoom to the hours that hold something.
    const start = Math.max(m.from, Math.floor((m.first - m.from) / HOUR) * HOUR + m.from);
    const end = Math.min(m.to, Math.max(start + HOUR, Math.ceil((m.last - m.from) / HOUR) * HOUR + m.from));
    const span = end - start;
    shown = { start, span };
    const pct = (t) => ((Math.min(Math.max(t, start), end) - start) / span) * 100;
    const hours = Math.round(span / HOUR);
    const step = hours > 12 ? 2 : 1;
    let axis = "";
    for (let t = start; t <= end; t += HOUR * step) {
      const edge = t === start ? "translateX(0)" : t + HOUR * step > end ? "translateX(-100%)" : "";
      axis += `<span style="left:${pct(t)}%${edge ? `;transform:${edge}` : ""}">${clock(t)}</span>`;
    }
    $("axis").innerHTML = axis;
    document.querySelectorAll(".track").forEach((t) => t.style.setProperty("--hour", `${100 / hours}%`));

    // A busy day has thousands of blocks narrower than a pixel. Neighbouring blocks narrower than
    // two pixels are drawn as one element, so that the page stays quick: its colours are stacked in
    // proportion to the time each had there, and a hover or a click shows the block in its middle.
    // Wider blocks are drawn as they are.
    const narrow = (2 * span) / Math.max(1, $("track-apps").clientWidth);
    const thin = (list, colorOf) => {
      const out = [];
      let group = null;
      for (let index = 0; index < list.length; index++) {
        const s = list[index];
        const small = s.end - s.start < narrow;
        if (small && group && group.end - group.start < narrow && s.start - group.end < narrow) {
          group.end = Math.max(group.end, s.end);
          group.last = index;
          continue;
        }
        group = { start: s.start, end: s.end, first: index, last: index, index, best: s, color: null };
        out.push(group);
        if (!small) group = null;
      }
      for (const g of out) {
        if (g.first === g.last) { g.color = colorOf(g.best); continue; } // a block drawn alone
        const middle = (g.start + g.end) / 2;
        g.index = g.first;
        while (g.index < g.last && list[g.index].end <= middle) g.index++;
        g.best = list[g.index];
        const shares = new Map();
        for (let i = g.first; i <= g.last; i++) {
          const color = colorOf(list[i]);
          shares.set(color, (shares.get(color) || 0) + list[i].end - list[i].start);
        }
        const total = [...shares.values()].reduce((t, ms) => t + ms, 0);
        let at = 0;
        g.color = shares.size === 1 || total <= 0 ? colorOf(g.best) : `linear-gradient(${[...shares].map(([color, ms]) => {
          const from = at;
          at += (ms / total) * 100;
          return `${color} ${from.toFixed(1)}% ${at.toFixed(1)}%`;
        }).join(", ")})`;
      }
      return out;
    };
    const seg = (g, cls, kind) =>
      `<div class="seg ${cls}${g.best.shot ? " shot" : ""}" data-kind="${kind}" data-index="${g.index}"${g.last > g.first ? ` data-first="${g.first}" data-last="${g.last}"` : ""} data-app="${g.best.win.appHtml}" style="left:${pct(g.start)}%;width:${pct(g.end) - pct(g.start)}%;background:${g.color}"></div>`;
    $("track-apps").innerHTML = thin(m.apps, (s) => s.win.appColor).map((g) => seg(g, "app", "apps")).join("");
    $("track-docs").innerHTML = thin(m.docs, (s) => s.win.docColor).map((g) => seg(g, "doc", "docs")).join("");
    // Away periods long enough to be asked about and not yet answered in full carry a mark; the
    // answered parts lie over them (a click on one opens its period).
    const idleOf = (a) => m.idle.findIndex((i) => a.start < i.end && a.end > i.start);
    $("track-idle").innerHTML = m.idle.map((s, i) => `<div class="seg idle${s.end - s.start >= AWAY_ASKED && s.answered < s.end - s.start ? " ask" : ""}" data-kind="idle" data-index="${i}" style="left:${pct(s.start)}%;width:${pct(s.end) - pct(s.start)}%"></div>`).join("") +
      m.away.map((a) => `<div class="seg away${a.project === null ? " break" : ""}" data-kind="idle" data-index="${idleOf(a)}" style="left:${pct(a.start)}%;width:${pct(a.end) - pct(a.start)}%;--c:${escapeHtml(a.color)}">${escapeHtml(a.project ?? "Break")}</div>`).join("");
    $("track-edits").innerHTML = m.edits.map((e, i) => `<div class="seg edit" data-kind="edits" data-index="${i}" style="left:${pct(e.start)}%;width:${pct(e.end) - pct(e.start)}%;--c:${escapeHtml(e.color)}">${escapeHtml(e.project)}</div>`).join("");
    $("track-acts").innerHTML = m.activities.map((a, i) => `<div class="seg act" data-kind="activities" data-index="${i}" style="left:${pct(a.start)}%;width:${pct(a.end) - pct(a.start)}%;--c:${escapeHtml(a.color)}">${escapeHtml(a.name)}</div>`).join("");
  }

  const bars = (list, el, color) => {
    const max = list.length ? list[0][1] : 0;
    $(el).innerHTML = list.length ? list.slice(0, 12).map(([name, ms]) =>
      `<li><span class="name" title="${escapeHtml(name)}">${escapeHtml(name)}</span><span class="time">${duration(ms)}</span><span class="bar"><i style="width:${(ms / max) * 100}%;--c:${escapeHtml(color(name))}"></i></span></li>`).join("")
      : `<li class="none">Nothing yet</li>`;
  };
  bars(m.totals.apps, "totals-apps", appColor);
  bars(m.totals.sites, "totals-sites", (n) => `hsl(${hue(n)} 50% 50%)`);
  const projectColor = new Map(m.totals.projects.map(([n, p]) => [n, p.color]));
  bars(m.totals.projects.map(([n, p]) => [n, p.time]), "totals-projects", (n) => projectColor.get(n) || "#f6a234");
  showDetails(null);
}

function itemFor(el, index = +el.dataset.index) {
  const kind = el.dataset.kind;
  return { kind, item: model[kind][index] };
}

// The blocks an element drawn for several narrow ones stands for: a line each, and a click on one
// shows that block.
const GROUP_LINES = 40;
function groupList(el, kind, shown) {
  if (el.dataset.first === undefined) return "";
  const first = +el.dataset.first, last = +el.dataset.last;
  const lines = [];
  for (let i = first; i <= last && lines.length < GROUP_LINES; i++) {
    const block = model[kind][i];
    const what = kind === "docs" ? block.path || block.title : block.title || "";
    lines.push(`<li><button class="link${i === shown ? " current" : ""}" data-block="${i}">${clock(block.start)} – ${clock(block.end)}</button> <b>${escapeHtml(block.app || "Unknown")}</b>${what ? ` · ${escapeHtml(what)}` : ""}</li>`);
  }
  const more = last - first + 1 - lines.length;
  return `<div class="group-list"><div class="muted">Drawn together at this scale: ${last - first + 1} blocks</div><ul>${lines.join("")}${more > 0 ? `<li class="muted">and ${more} more</li>` : ""}</ul></div>`;
}

function showDetails(el, index = el ? +el.dataset.index : 0) {
  document.querySelectorAll(".seg.selected").forEach((s) => s.classList.remove("selected"));
  if (!el) { $("details-body").innerHTML = `<span class="muted">Select a block on the timeline to see what was in front.</span>`; return; }
  el.classList.add("selected");
  const { kind, item } = itemFor(el, index);
  const rows = [["From", clock(item.start)], ["To", clock(item.end)], ["Duration", duration(item.end - item.start)]];
  if (kind === "apps" || kind === "docs") {
    rows.unshift(["Application", item.app], ["Window", item.title || "—"], ["Document or page", item.path || "—"]);
    if (item.count > 1) rows.push(["Focus changes", String(item.count)]);
  } else if (kind === "edits") {
    rows.unshift(["Assigned by hand", item.project], ["Note", item.note || "—"]);
  } else if (kind === "activities") {
    rows.unshift(["Activity", item.name], ["Project", item.project]);
    if (item.running) rows.push(["State", "running"]);
  } else {
    rows.unshift(["Away", "no keyboard or mouse input"]);
  }
  const shot = (kind === "apps" || kind === "docs") && item.shot;
  $("details-body").innerHTML = `<dl>${rows.map(([k, v]) => `<dt>${k}</dt><dd>${escapeHtml(v)}</dd>`).join("")}</dl>` +
    (shot ? `<div><button id="show-shot" class="primary">Show screenshot</button></div>` : "") +
    (kind === "idle" ? awayReview(item) : "") +
    (kind === "apps" || kind === "docs" ? assignForm(item.start, item.end, "Assign this time (change the times to split it)") : "") +
    (kind === "edits" ? `<div><button id="edit-remove">Remove</button></div>` : "") +
    (kind === "activities" ? activityForm(item) : "") +
    (kind === "apps" || kind === "docs" ? groupList(el, kind, index) : "");
  document.querySelectorAll("#details-body .group-list button[data-block]").forEach((b) =>
    b.addEventListener("click", () => showDetails(el, +b.dataset.block)));
  if (kind === "idle") setupAwayReview(item);
  if (kind === "apps" || kind === "docs") setupAssignForm(item.start, item.end);
  if (kind === "activities") setupActivityForm(item);
  if (kind === "edits") $("edit-remove").addEventListener("click", async () => {
    try { await api(`/api/edits/${encodeURIComponent(item.id)}`, { method: "DELETE" }); await load(); }
    catch (err) { showStatus(`Could not remove the entry: ${err.message}`); }
  });
  if (shot) {
    $("show-shot").addEventListener("click", () => {
      const img = new Image();
      img.className = "shot-img";
      img.alt = `Screenshot of ${item.app}`;
      img.src = `/api/screenshots/${encodeURIComponent(item.id)}`;
      $("show-shot").replaceWith(img);
    });
  }
}

// ---- Away review: what an away period was ----------------------------------------------------
const AWAY_ASKED = 5 * MINUTE;
let reselect = null; // the away period to show again after the day reloads

// "HH:MM" as a time input holds it.
function timeValue(ms) {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function awayReview(item) {
  const parts = model.away.filter((a) => a.start < item.end && a.end > item.start);
  const cut = cutOffer(parts);
  const list = parts.length ? `<ul class="away-parts">${parts.map((a) =>
    `<li><span class="swatch" style="--c:${escapeHtml(a.color)}"></span>${clock(a.start)} – ${clock(a.end)} <b>${escapeHtml(a.project ?? "Break")}</b> <button class="link away-undo" data-id="${escapeHtml(a.id)}">Undo</button></li>`).join("")}</ul>` : "";
  if (item.end - item.start < AWAY_ASKED) return `<div class="away">${list}${cut}<span class="muted">Away periods under 5 minutes are not asked about.</span></div>`;
  return `<div class="away"><div class="away-q">What was this time?</div>${list}${cut}
    <div class="away-row"><label>From <input id="away-from" type="time" value="${timeValue(item.start)}"></label>
    <label>to <input id="away-to" type="time" value="${timeValue(item.end)}"></label></div>
    <div class="away-row"><button id="away-break">A break</button>
    <input id="away-project" list="away-projects" placeholder="Project" autocomplete="off">
    <datalist id="away-projects">${model.projectNames.map((n) => `<option value="${escapeHtml(n)}">`).join("")}</datalist>
    <button id="away-assign" class="primary">Count for the project</button></div>
    <div class="muted small">Change the times to answer part of it (a split); the rest stays open.</div></div>`;
}

function setupAwayReview(item) {
  // A time typed in the form, within the period; the period's own ends when left as shown.
  const at = (value, edge) => {
    if (value === timeValue(edge)) return edge;
    const [h, min] = value.split(":").map(Number);
    return Math.min(Math.max(clockOnDay(day, h, min), item.start), item.end);
  };
  const answer = async (project) => {
    const start = at($("away-from").value, item.start), end = at($("away-to").value, item.end);
    try {
      await api("/api/away", { method: "POST", body: JSON.stringify({ start, end, project }) });
      reselect = item.start;
      await load();
    } catch (err) { showStatus(`Could not save the answer: ${err.message}`); }
  };
  $("away-break")?.addEventListener("click", () => answer(null));
  $("away-assign")?.addEventListener("click", () => {
    const name = $("away-project").value.trim();
    if (!name) { $("away-project").focus(); return; }
    answer(name);
  });
  $("cut-activity")?.addEventListener("click", async (e) => {
    try {
      await api(`/api/activities/${encodeURIComponent(e.target.dataset.id)}`, { method: "PUT", body: JSON.stringify({ end: +e.target.dataset.at }) });
      reselect = item.start;
      await load();
    } catch (err) { showStatus(`Could not change the activity: ${err.message}`); }
  });
  document.querySelectorAll(".away-undo").forEach((b) => b.addEventListener("click", async () => {
    try {
      await api(`/api/away/${encodeURIComponent(b.dataset.id)}`, { method: "DELETE" });
      reselect = item.start;
      await load();
    } catch (err) { showStatus(`Could not undo the answer: ${err.message}`); }
  }));
}

// An activity still counting through a period answered as a break (a timer left running) can be
// ended where the break began.
function cutOffer(parts) {
  for (const b of parts.filter((p) => p.project === null)) {
    const a = model.activities.find((x) => x.realStart < b.start && (x.realEnd === null || x.realEnd > b.start));
    if (a) {
      return `<div class="cut-offer"><span>${escapeHtml(t(`The activity “${a.name}” ran on through this break.`))}</span> ` +
        `<button id="cut-activity" data-id="${escapeHtml(a.id)}" data-at="${escapeHtml(b.start)}">${escapeHtml(t(`End it at ${clock(b.start)}`))}</button></div>`;
    }
  }
  return "";
}

// ---- Changing an activity: a timer forgotten, started late, or on the wrong project ------------
function activityForm(a) {
  return `<div class="assign" id="activity-form"><div class="away-q">Change the activity</div>
    <div class="away-row"><input id="act-name" value="${escapeHtml(a.name)}" placeholder="Activity" maxlength="200" aria-label="Activity">
    <input id="act-project" list="act-projects" value="${escapeHtml(a.project)}" placeholder="Project" autocomplete="off" aria-label="Project">
    <datalist id="act-projects">${model.projectNames.map((n) => `<option value="${escapeHtml(n)}">`).join("")}</datalist></div>
    <div class="away-row"><label>From <input id="act-from" type="time" value="${timeValue(a.realStart)}"></label>
    <label>to <input id="act-to" type="time" value="${a.running ? "" : timeValue(a.realEnd)}"${a.running ? " disabled" : ""}></label>
    ${a.running ? `<label><input id="act-running" type="checkbox" checked> still running</label>` : ""}</div>
    <div class="away-row"><button id="act-save" class="primary">Save the activity</button> <button id="act-remove">Delete the activity</button></div>
    <div class="muted small">Billed days keep their activities as they were billed.</div></div>`;
}

function setupActivityForm(a) {
  // A time typed in the form on this day; the activity's own instant when left as shown.
  const at = (value, edge) => {
    if (edge !== null && value === timeValue(edge)) return edge;
    const [h, min] = value.split(":").map(Number);
    return clockOnDay(day, h, min);
  };
  $("act-running")?.addEventListener("change", (e) => {
    $("act-to").disabled = e.target.checked;
    if (!e.target.checked && !$("act-to").value) $("act-to").value = timeValue(Math.min(Date.now(), model.to - MINUTE));
  });
  $("act-save").addEventListener("click", async () => {
    const change = { name: $("act-name").value.trim(), project: $("act-project").value.trim(), start: at($("act-from").value, a.realStart) };
    if (!$("act-running")?.checked) {
      let end = at($("act-to").value, a.realEnd);
      if (end <= change.start && a.realEnd === null) end = Math.min(Date.now(), end + DAY);
      change.end = end;
    }
    try {
      await api(`/api/activities/${encodeURIComponent(a.id)}`, { method: "PUT", body: JSON.stringify(change) });
      showStatus("");
      await load();
    } catch (err) { showStatus(`Could not change the activity: ${err.message}`); }
  });
  $("act-remove").addEventListener("click", async () => {
    try {
      await api(`/api/activities/${encodeURIComponent(a.id)}`, { method: "DELETE" });
      showStatus("");
      await load();
    } catch (err) { showStatus(`Could not delete the activity: ${err.message}`); }
  });
}

// ---- Assigning time by hand: a range dragged on the timeline, part of a block, or time added ------
let shown = null; // the hours the timeline shows: { start, span }

function assignForm(start, end, title) {
  return `<div class="assign"><div class="away-q">${escapeHtml(title)}</div>
    <div class="away-row"><label>From <input id="assign-from" type="time" value="${timeValue(start)}"></label>
    <label>to <input id="assign-to" type="time" value="${timeValue(end)}"></label></div>
    <div class="away-row"><input id="assign-project" list="assign-projects" placeholder="Project" autocomplete="off">
    <datalist id="assign-projects">${model.projectNames.map((n) => `<option value="${escapeHtml(n)}">`).join("")}</datalist>
    <button id="assign-save" class="primary">Assign to the project</button></div>
    <input id="assign-note" placeholder="Note (optional)" maxlength="2000">
    <div class="muted small">Time assigned by hand wins over rules and activities; nothing recorded changes.</div></div>`;
}

function setupAssignForm(start, end) {
  const at = (value, edge) => {
    if (value === timeValue(edge)) return edge;
    const [h, min] = value.split(":").map(Number);
    return clockOnDay(day, h, min);
  };
  $("assign-save").addEventListener("click", async () => {
    const project = $("assign-project").value.trim();
    if (!project) { $("assign-project").focus(); return; }
    let from = at($("assign-from").value, start), to = at($("assign-to").value, end);
    if (to <= from) to += DAY; // a range over midnight
    try {
      await api("/api/edits", { method: "POST", body: JSON.stringify({ start: from, end: to, project, note: $("assign-note").value }) });
      await load();
    } catch (err) { showStatus(`Could not assign the time: ${err.message}`); }
  });
}

function showAssignForm(start, end, title) {
  document.querySelectorAll(".seg.selected").forEach((s) => s.classList.remove("selected"));
  $("details-body").innerHTML = `<dl><dt>From</dt><dd>${escapeHtml(clock(start))}</dd><dt>To</dt><dd>${escapeHtml(clock(end))}</dd><dt>Duration</dt><dd>${escapeHtml(duration(end - start))}</dd></dl>` +
    assignForm(start, end, title);
  setupAssignForm(start, end);
  $("details").scrollIntoView({ block: "nearest" });
}

// A drag across the tracks selects a range (a plain click still selects a block).
function setupRangeSelection() {
  const box = $("selection");
  let from = null;
  const geometry = () => {
    const track = $("track-apps").getBoundingClientRect(), timeline = $("timeline").getBoundingClientRect();
    return { track, timeline };
  };
  const timeAt = (x, g) => shown.start + Math.min(Math.max((x - g.track.left) / g.track.width, 0), 1) * shown.span;
  const draw = (x, g) => {
    const left = Math.max(Math.min(from, x), g.track.left), right = Math.min(Math.max(from, x), g.track.right);
    box.style.left = `${left - g.timeline.left}px`;
    box.style.width = `${Math.max(right - left, 1)}px`;
  };
  $("timeline").addEventListener("mousedown", (e) => {
    suppressClick = false;
    if (!shown || e.button !== 0 || !e.target.closest(".track")) return;
    from = e.clientX;
  });
  window.addEventListener("mousemove", (e) => {
    if (from === null || Math.abs(e.clientX - from) < 5) return;
    box.hidden = false;
    draw(e.clientX, geometry());
  });
  window.addEventListener("mouseup", (e) => {
    if (from === null) return;
    const start = from;
    from = null;
    box.hidden = true;
    if (Math.abs(e.clientX - start) < 5) return;
    const g = geometry();
    const a = timeAt(Math.min(start, e.clientX), g), b = timeAt(Math.max(start, e.clientX), g);
    // Whole minutes, as the form shows them.
    const round = (t) => Math.round(t / MINUTE) * MINUTE;
    showAssignForm(round(a), Math.min(round(b), model.to, model.now), "Assign the selected range");
    suppressClick = true;
  });
}
let suppressClick = false;

function setupTimelineEvents() {
  const tip = $("tooltip");
  $("timeline").addEventListener("click", (e) => {
    if (suppressClick) { suppressClick = false; return; } // the end of a drag
    const el = e.target.closest(".seg");
    if (el) showDetails(el);
  });
  setupRangeSelection();
  $("add-time").addEventListener("click", () => {
    const start = new Date(clockOnDay(day, 9, 0));
    showAssignForm(start.getTime(), start.getTime() + HOUR, "Add time that was not recorded");
  });
  $("timeline").addEventListener("mousemove", (e) => {
    const el = e.target.closest(".seg");
    if (!el) { tip.hidden = true; return; }
    const { kind, item } = itemFor(el);
    const head = kind === "edits" ? `${item.project} (by hand)` : kind === "idle" ? (el.classList.contains("away") ? el.textContent : "Idle") : kind === "activities" ? `${item.name} · ${item.project}` : item.app;
    const sub = kind === "docs" ? docLabel(item) : kind === "apps" ? (item.title || "") : "";
    tip.innerHTML = `<b>${escapeHtml(head)}</b>${sub ? `<br>${escapeHtml(sub)}` : ""}<br><span class="t-muted">${clock(item.start)} – ${clock(item.end)} · ${duration(item.end - item.start)}</span>`;
    tip.hidden = false;
    tip.style.left = `${Math.min(e.clientX + 14, innerWidth - 400)}px`;
    tip.style.top = `${e.clientY + 16}px`;
  });
  $("timeline").addEventListener("mouseleave", () => { tip.hidden = true; });
}

// ---- Diary view ------------------------------------------------------------------------------
function renderDiary() {
  const m = model;
  const entries = [];
  // The focus blocks between two breaks (idle, or ten minutes without any focus) make one session.
  const sessions = [];
  for (const f of m.focus) {
    const last = sessions[sessions.length - 1];
    const breakBetween = last && m.idle.some((i) => i.start >= last.end - 1000 && i.start <= f.start);
    if (!last || breakBetween || f.start - last.end > 10 * MINUTE) sessions.push({ start: f.start, end: f.end, blocks: [f] });
    else { last.end = Math.max(last.end, f.end); last.blocks.push(f); }
  }
  const ranked = (blocks, keyOf) => {
    const totals = new Map();
    for (const b of blocks) { const k = keyOf(b); if (k) totals.set(k, (totals.get(k) || 0) + b.end - b.start); }
    return [...totals.entries()].sort((a, b) => b[1] - a[1]);
  };
  const names = (list) => list.length <= 1 ? list.join("") : `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
  for (const s of sessions) {
    const apps = ranked(s.blocks, (b) => b.app || "an application");
    const docs = ranked(s.blocks, (b) => (b.path || b.title) ? docLabel(b) : null).slice(0, 4);
    const focused = s.blocks.reduce((t, b) => t + b.end - b.start, 0);
    entries.push({ at: s.start, cls: "work", color: appColor(apps[0][0]),
      when: `${clock(s.start)} – ${clock(s.end)}`,
      html: `${apps.length === 1 ? "Worked in" : "Mostly"} ${names(apps.slice(0, 3).map(([n]) => `<b>${escapeHtml(n)}</b>`))}` +
        `${apps.length > 3 ? ` and ${apps.length - 3} more` : ""} · ${duration(focused)}` +
        docs.map(([n, ms]) => `<div class="sub">${escapeHtml(n)} <span class="muted">(${duration(ms)})</span></div>`).join("") });
  }
  for (const i of m.idle) {
    entries.push({ at: i.start, cls: "idle", color: "#c9ced9", when: `${clock(i.start)} – ${clock(i.end)}`, html: `Away for ${duration(i.end - i.start)}` });
  }
  for (const a of m.activities) {
    entries.push({ at: a.start, cls: "activity", color: a.color, when: `${clock(a.start)} – ${a.running ? "now" : clock(a.end)}`,
      html: `Recorded <b>${escapeHtml(a.name)}</b> in project ${escapeHtml(a.project)} (${duration(a.end - a.start)})` });
  }
  for (const o of m.observations) {
    entries.push({ at: o.timestamp, cls: "observation", when: clock(o.timestamp), id: o.id,
      html: `<button class="remove" title="Remove observation" data-id="${escapeHtml(o.id)}">&times;</button>${escapeHtml(o.text)}` });
  }
  entries.sort((a, b) => a.at - b.at || (a.cls === "observation") - (b.cls === "observation"));
  $("diary-list").innerHTML = entries.map((e) =>
    `<li class="${e.cls}"${e.id ? ` data-id="${escapeHtml(e.id)}"` : ""} style="--c:${escapeHtml(e.color || "")}"><span class="when">${escapeHtml(e.when)}</span><div class="what">${e.html}</div></li>`).join("");
  $("empty-diary").hidden = entries.length > 0;
}

function setupDiaryEvents() {
  const now = new Date();
  $("obs-time").value = `${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}`;
  $("obs-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const text = $("obs-text").value.trim();
    if (!text) return;
    const [h, min] = $("obs-time").value.split(":").map(Number);
    const at = new Date(clockOnDay(day, h, min));
    $("obs-save").disabled = true;
    try {
      await api("/api/observations", { method: "POST", body: JSON.stringify({ text, timestamp: at.getTime() }) });
      $("obs-text").value = "";
      await load();
    } catch (err) {
      showStatus(`Could not save the observation: ${err.message}`);
    } finally {
      $("obs-save").disabled = false;
    }
  });
  $("diary-list").addEventListener("click", async (e) => {
    const button = e.target.closest(".remove");
    if (!button) return;
    try { await api(`/api/observations/${encodeURIComponent(button.dataset.id)}`, { method: "DELETE" }); await load(); }
    catch (err) { showStatus(`Could not remove the observation: ${err.message}`); }
  });
}

// ---- Page ------------------------------------------------------------------------------------

async function load() {
  const from = day.getTime(), to = addDays(day, 1).getTime();
  // Asked for first: the answer takes longest. The page needs the event count, not the events.
  performance.mark("dunmere:data-asked");
  const asked = api(`/api/day?from=${from}&to=${to}&events=count`);
  clock(from); // makes the clock's formatter while the day is on its way
  $("day-title").textContent = day.toLocaleDateString(navigator.languages, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  const today = dayFromKey();
  $("day-sub").textContent = day.getTime() === today.getTime() ? "Today" : day.getTime() === addDays(today, -1).getTime() ? "Yesterday" : "";
  $("next").disabled = day >= today;
  try {
    const data = await asked;
    performance.mark("dunmere:data-read");
    model = buildModel(data);
    performance.mark("dunmere:model-built");
    showStatus("");
    if (diaryMode) renderDiary(); else renderDay();
    if (reselect !== null && !diaryMode) {
      const index = model.idle.findIndex((i) => i.start <= reselect && reselect < i.end);
      if (index >= 0) showDetails(document.querySelector(`#track-idle .seg.idle[data-index="${index}"]`));
      reselect = null;
    }
    document.body.dataset.loaded = dayKey(day);
    // For measuring: the day is in the page, and (a frame later) on the screen.
    performance.mark("dunmere:day-shown");
    requestAnimationFrame(() => setTimeout(() => performance.mark("dunmere:day-painted")));
  } catch (err) {
    showStatus(`Could not load the day: ${err.message}`);
  }
}

function go(newDay) {
  day = newDay;
  const query = new URLSearchParams(location.search);
  query.set("day", dayKey(day));
  history.pushState(null, "", `?${query}`);
  load();
}

$("nav-day").classList.toggle("active", !diaryMode);
$("nav-diary").classList.toggle("active", diaryMode);
$("day-view").hidden = diaryMode;
$("diary-view").hidden = !diaryMode;
$("prev").addEventListener("click", () => go(addDays(day, -1)));
$("next").addEventListener("click", () => go(addDays(day, 1)));
$("today").addEventListener("click", () => go(dayFromKey()));
window.addEventListener("popstate", () => { day = dayFromKey(new URLSearchParams(location.search).get("day")); load(); });
if (diaryMode) setupDiaryEvents(); else setupTimelineEvents();
load();
