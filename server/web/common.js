// Helpers shared by Dunmere's pages: the day view (app.js) and the reports (reports.js).
"use strict";

const $ = (id) => document.getElementById(id);
const MINUTE = 60000;

// ---- Dates -----------------------------------------------------------------------------------
function dayKey(date) {
  const p = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`;
}
function dayFromKey(key) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key || "");
  const d = m ? new Date(+m[1], +m[2] - 1, +m[3]) : new Date();
  d.setHours(0, 0, 0, 0);
  return d;
}
function addDays(date, n) { const d = new Date(date); d.setDate(d.getDate() + n); return d; }
function duration(ms) {
  const m = Math.round(ms / MINUTE);
  if (m < 1) return ms > 0 ? "<1 min" : "0 min";
  const h = Math.floor(m / 60);
  return h ? `${h} h ${String(m % 60).padStart(2, "0")} min` : `${m} min`;
}

// ---- Text and colour -------------------------------------------------------------------------
function escapeHtml(text) {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]));
}
// True for "#rgb", "#rrggbb" and "#rrggbbaa": only such a stored colour may go into a style.
function isColorText(text) {
  return /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(String(text ?? ""));
}
function hue(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h % 360;
}
function showStatus(text) { $("status").textContent = text; $("status").hidden = !text; }
