// Helpers shared by Dunmere's pages: the day view (app.js) and the reports (reports.js).
"use strict";

const $ = (id) => document.getElementById(id);
const MINUTE = 60000;

// ---- Language --------------------------------------------------------------------------------
// The pages are written in English; a browser that asks for German first gets them in German.
// Texts are looked up whole (trimmed); a message with a detail after it ("Could not load the day:
// <reason>") by its beginning. The pages' own texts change, never what was recorded.
const GERMAN_WANTED = /^de\b/i.test((navigator.languages && navigator.languages[0]) || navigator.language || "");
const GERMAN = {
  "Dunmere · Reports": "Dunmere · Berichte", "Today": "Heute", "Yesterday": "Gestern", "Now": "Jetzt",
  "Timeline": "Zeitleiste", "Reports": "Berichte", "Diary": "Tagebuch", "Details": "Einzelheiten",
  "Activities": "Tätigkeiten", "Applications": "Anwendungen", "Projects": "Projekte", "Project": "Projekt",
  "Documents & pages": "Dokumente & Seiten", "Web sites": "Websites", "Web site": "Website",
  "Focus": "Fokus", "Idle": "Ruhe", "Away": "Abwesend", "Break": "Pause", "Unassigned": "Nicht zugeordnet",
  "Assigned by hand": "Von Hand zugeordnet", "By hand": "Von Hand", "Away, to answer": "Abwesend, zu beantworten",
  "Add time…": "Zeit hinzufügen …", "Add time that was not recorded": "Zeit hinzufügen, die nicht aufgezeichnet wurde",
  "Drag across the timeline to assign a range to a project.": "Ziehen Sie über die Zeitleiste, um einen Abschnitt einem Projekt zuzuordnen.",
  "Select a block on the timeline to see what was in front.": "Wählen Sie einen Block der Zeitleiste, um zu sehen, was vorn war.",
  "Nothing was recorded on this day yet.": "An diesem Tag wurde noch nichts aufgezeichnet.",
  "Nothing was recorded on this day.": "An diesem Tag wurde nichts aufgezeichnet.",
  "Nothing recorded in this period.": "In diesem Zeitraum wurde nichts aufgezeichnet.",
  "The day, as it went": "Der Tag, wie er verlief", "Your observations": "Ihre Beobachtungen",
  "What did you notice about your day?": "Was ist Ihnen an Ihrem Tag aufgefallen?",
  "Save observation": "Beobachtung speichern", "Remove observation": "Beobachtung entfernen",
  "Previous day": "Vorheriger Tag", "Next day": "Nächster Tag", "Previous": "Zurück", "Next": "Weiter",
  "Earlier": "Früher", "Later": "Später", "Views": "Ansichten", "Period": "Zeitraum",
  "Week": "Woche", "Month": "Monat", "Year": "Jahr", "Timesheet": "Stundenzettel",
  "Time per project": "Zeit je Projekt", "Time per project and day": "Zeit je Projekt und Tag",
  "Time per project and month": "Zeit je Projekt und Monat", "Project (hours)": "Projekt (Stunden)",
  "Export CSV": "Als CSV ausgeben", "Export JSON": "Als JSON ausgeben", "Mark as billed": "Als abgerechnet markieren",
  "Round to": "Runden auf", "exact": "genau", "Include window titles and addresses": "Fenstertitel und Adressen einschließen",
  "Project rules": "Projektregeln", "New rule": "Neue Regel", "Save rule": "Regel speichern", "Delete rule": "Regel löschen",
  "+ Condition": "+ Bedingung", "Remove condition": "Bedingung entfernen", "Preview": "Vorschau",
  "Make a rule from this search": "Aus dieser Suche eine Regel machen", "Search": "Suchen",
  "The first rule that matches a window gets its time. Activities recorded from the tray come first.":
    "Die erste Regel, die auf ein Fenster passt, erhält seine Zeit. Im Infobereich aufgezeichnete Tätigkeiten gehen vor.",
  "Time no activity and no rule claims. Make a rule from any line.":
    "Zeit, die keine Tätigkeit und keine Regel beansprucht. Machen Sie aus jeder Zeile eine Regel.",
  "Titles, addresses, documents and diary notes in this period": "Titel, Adressen, Dokumente und Tagebuchnotizen in diesem Zeitraum",
  "Charts are unavailable: Debian's": "Diagramme sind nicht verfügbar: Debians Paket",
  "). Every figure is still in the tables on this page.": "). Alle Zahlen stehen weiterhin in den Tabellen dieser Seite.",
  "Active time": "Aktive Zeit", "Activity": "Tätigkeit", "Application": "Anwendung", "Document": "Dokument",
  "Document or page": "Dokument oder Seite", "Window": "Fenster", "Window title": "Fenstertitel", "Title or address": "Titel oder Adresse", "Web path": "Web-Pfad",
  "Assign the selected range": "Den gewählten Abschnitt zuordnen",
  "Assign this time (change the times to split it)": "Diese Zeit zuordnen (ändern Sie die Zeiten, um sie zu teilen)",
  "By application": "Nach Anwendung", "By document": "Nach Dokument", "By web site": "Nach Website",
  "Choose a week or a month to see how focused the time was.": "Wählen Sie eine Woche oder einen Monat, um zu sehen, wie konzentriert die Zeit war.",
  "Duration": "Dauer", "From": "Von", "To": "Bis", "at": "um", "Events": "Ereignisse", "Field": "Feld",
  "Focus changes": "Fokuswechsel", "Focus time": "Fokuszeit", "Frequent title words": "Häufige Titelwörter",
  "Holds when": "Gilt, wenn", "Idle time": "Ruhezeit", "Match": "Treffer", "Mostly": "Meist", "Note": "Notiz",
  "Note (optional)": "Notiz (freiwillig)", "On projects": "Auf Projekten", "Other projects": "Andere Projekte",
  "Optional, kept in this browser": "Freiwillig, in diesem Browser gespeichert", "State": "Zustand", "Text": "Text",
  "Top application": "Häufigste Anwendung", "Unknown": "Unbekannt", "Worked in": "Gearbeitet in",
  "Would claim nothing recorded so far": "Würde nichts bisher Aufgezeichnetes beanspruchen",
  "Nothing yet": "Noch nichts", "nothing recorded": "nichts aufgezeichnet",
  "Time assigned by hand wins over rules and activities; nothing recorded changes.":
    "Von Hand zugeordnete Zeit geht Regeln und Tätigkeiten vor; nichts Aufgezeichnetes ändert sich.",
  // The reports
  "no project yet": "noch kein Projekt", "claimed by no activity or rule": "von keiner Tätigkeit und keiner Regel beansprucht",
  "Nothing in this period": "Nichts in diesem Zeitraum", "hours": "Stunden", "Time": "Zeit",
  "Longest block": "Längster Block", "In blocks ≥ 25 min": "In Blöcken ≥ 25 Min.", "Total": "Summe",
  "Rate / h": "Satz / Std.", "Amount": "Betrag", "No project time in this period.": "Keine Projektzeit in diesem Zeitraum.",
  "This period is billed: its project times are locked against rule changes.":
    "Dieser Zeitraum ist abgerechnet: Seine Projektzeiten sind gegen Regeländerungen gesperrt.",
  "Make rule": "Regel machen", "Nothing unassigned in this period.": "Nichts Unzugeordnetes in diesem Zeitraum.",
  "No rules yet.": "Noch keine Regeln.", "If": "Wenn", "if": "wenn", "not": "nicht", "and": "und",
  "contains": "enthält", "matches": "passt auf", "matches regex": "passt auf regulären Ausdruck",
  "text or regular expression": "Text oder regulärer Ausdruck", "Acme, or Client: $1": "Acme, oder Kunde: $1",
  "Would claim": "Beansprucht würden",
  // Projects & data, and changing activities
  "Dunmere · Projects & data": "Dunmere · Projekte & Daten", "Projects & data": "Projekte & Daten",
  "Renaming keeps a project's history: its activities, time assigned by hand, away answers, rules and billed days. Giving a project another project's name merges the two.":
    "Umbenennen behält die Geschichte eines Projekts: seine Tätigkeiten, von Hand zugeordnete Zeit, Antworten auf Abwesenheiten, Regeln und abgerechnete Tage. Bekommt ein Projekt den Namen eines anderen, werden beide zusammengeführt.",
  "Activity time": "Zeit der Tätigkeiten", "Rename": "Umbenennen", "Merge into": "Zusammenführen mit", "Merge": "Zusammenführen",
  "New name": "Neuer Name", "No projects yet.": "Noch keine Projekte.",
  "Delete or blank recorded time": "Aufgezeichnete Zeit löschen oder schwärzen",
  "Deleted events and their screenshots are gone for good; blanking keeps the time but removes window titles and addresses. Billed days are not changed.":
    "Gelöschte Ereignisse und ihre Bildschirmfotos sind endgültig fort; Schwärzen behält die Zeit, entfernt aber Fenstertitel und Adressen. Abgerechnete Tage bleiben, wie sie sind.",
  "A range of time": "Einen Zeitraum", "Everything of an application": "Alles einer Anwendung", "Everything of a web site": "Alles einer Website",
  "Delete for good": "Endgültig löschen", "Blank titles and addresses": "Titel und Adressen schwärzen", "Blank them": "Schwärzen",
  "Cancel": "Abbrechen", "Nothing recorded matches.": "Nichts Aufgezeichnetes passt.",
  "Give the range's start and end.": "Geben Sie Anfang und Ende des Zeitraums an.", "Name the application.": "Nennen Sie die Anwendung.",
  "Name the web site.": "Nennen Sie die Website.", "to": "bis", "Change the activity": "Tätigkeit ändern", "still running": "läuft noch",
  "Save the activity": "Tätigkeit speichern", "Delete the activity": "Tätigkeit löschen",
  "Billed days keep their activities as they were billed.": "Abgerechnete Tage behalten ihre Tätigkeiten, wie sie abgerechnet wurden.",
};
// Texts with a number in them.
const GERMAN_PATTERNS = [
  [/^([\d.,]+) focus changes?$/, "$1 Fokuswechsel"],
  [/^(\d+) breaks$/, "$1 Pausen"],
  [/^1 active day$/, "1 aktiver Tag"],
  [/^(\d+) active days$/, "$1 aktive Tage"],
  [/^most: (.+)$/, "meist: $1"],
  [/^([\d.,]+) focus changes?, ([\d.]+) per hour of focus; (\d+)% of the time in unbroken blocks of 25 minutes or more\.$/,
   "$1 Fokuswechsel, $2 je Stunde Fokus; $3 % der Zeit in ununterbrochenen Blöcken von 25 Minuten oder mehr."],
  [/^1 day is billed already \(✓\); a period can be billed when none of its days is\.$/,
   "1 Tag ist bereits abgerechnet (✓); ein Zeitraum kann abgerechnet werden, wenn keiner seiner Tage es ist."],
  [/^(\d+) days are billed already \(✓\); a period can be billed when none of its days is\.$/,
   "$1 Tage sind bereits abgerechnet (✓); ein Zeitraum kann abgerechnet werden, wenn keiner seiner Tage es ist."],
  [/^over (\d+) days? · (.+) of it unassigned now$/, "über $1 Tag(e) · davon jetzt $2 nicht zugeordnet"],
  [/^over (\d+) days?$/, "über $1 Tag(e)"],
  [/^“(.*)”: (.+) over (\d+) days?$/s, "„$1“: $2 über $3 Tag(e)"],
  [/^Nothing in this period matches “(.*)”\.$/s, "Nichts in diesem Zeitraum passt auf „$1“."],
  [/^Hourly rate of (.+)$/s, "Stundensatz von $1"],
  [/^The activity “(.*)” ran on through this break\.$/s, "Die Tätigkeit „$1“ lief während dieser Pause weiter."],
  [/^End it at (.+)$/, "Um $1 beenden"],
  [/^(Deletes|Deleted) (1 event|[\d.,]+ events) and (1 screenshot|\d+ screenshots): (.+) of focus and (.+) idle on (1 day|\d+ days)\.$/,
   (m, verb, events, shots, focus, idle, days) => `${verb === "Deletes" ? "Löscht" : "Gelöscht:"} ${germanCount(events)} und ${germanCount(shots)}: ${focus} Fokus und ${idle} Ruhe an ${germanCount(days)}.`],
  [/^(Blanks the titles and addresses of|Blanked) (1 event|[\d.,]+ events): (.+) of focus on (1 day|\d+ days)\.$/,
   (m, verb, events, focus, days) => `${verb === "Blanked" ? "Geschwärzt:" : "Schwärzt Titel und Adressen von"} ${germanCount(events)}: ${focus} Fokus an ${germanCount(days)}.`],
  [/^(\d+) min$/, "$1 Min."],
  [/^(\d+) h$/, "$1 Std."],
];
const GERMAN_BEGINNINGS = {
  "Could not load the day: ": "Der Tag konnte nicht geladen werden: ",
  "Could not load the report: ": "Der Bericht konnte nicht geladen werden: ",
  "Could not save the observation: ": "Die Beobachtung konnte nicht gespeichert werden: ",
  "Could not remove the observation: ": "Die Beobachtung konnte nicht entfernt werden: ",
  "Could not remove the entry: ": "Der Eintrag konnte nicht entfernt werden: ",
  "Could not save the answer: ": "Die Antwort konnte nicht gespeichert werden: ",
  "Could not undo the answer: ": "Die Antwort konnte nicht zurückgenommen werden: ",
  "Could not assign the time: ": "Die Zeit konnte nicht zugeordnet werden: ",
  "Could not mark the period as billed: ": "Der Zeitraum konnte nicht als abgerechnet markiert werden: ",
  "Could not change the rule: ": "Die Regel konnte nicht geändert werden: ",
  "Could not search: ": "Die Suche schlug fehl: ",
  "Could not rename the project: ": "Das Projekt konnte nicht umbenannt werden: ",
  "Could not load the projects: ": "Die Projekte konnten nicht geladen werden: ",
  "Could not preview: ": "Die Vorschau schlug fehl: ",
  "Could not delete: ": "Das Löschen schlug fehl: ",
  "Could not change the activity: ": "Die Tätigkeit konnte nicht geändert werden: ",
  "Could not delete the activity: ": "Die Tätigkeit konnte nicht gelöscht werden: ",
};
// "3 events", "1 screenshot", "2 days" in German.
function germanCount(text) {
  const m = /^([\d.,]+) (\w+)$/.exec(text);
  if (!m) return text;
  const one = m[1] === "1";
  const word = { event: "Ereignis", events: "Ereignisse", screenshot: "Bildschirmfoto", screenshots: "Bildschirmfotos", day: "Tag", days: "Tagen" }[m[2]];
  return `${m[1]} ${one && m[2] === "day" ? "Tag" : word || m[2]}`;
}
// The settings page, the timesheet's entries and the imports.
Object.assign(GERMAN, {
  "Settings": "Einstellungen", "Dunmere · Settings": "Dunmere · Einstellungen",
  "Your days": "Ihre Tage", "First day of the week": "Erster Tag der Woche",
  "The day begins at": "Der Tag beginnt um",
  "A night's work until then counts on the day before, in the day view, the reports, the timesheet and the exports.":
    "Arbeit in der Nacht bis dahin zählt zum Vortag, in der Tagesansicht, den Berichten, dem Stundenzettel und den Ausgaben.",
  "Look": "Aussehen", "As the system": "Wie das System", "Light": "Hell", "Dark": "Dunkel",
  "Saved.": "Gespeichert.", "Your data": "Ihre Daten",
  "Everything Dunmere holds: events, projects, activities, rules, hand edits and notes. Screenshots stay on this machine.":
    "Alles, was Dunmere hat: Ereignisse, Projekte, Tätigkeiten, Regeln, Bearbeitungen von Hand und Notizen. Bildschirmfotos bleiben auf diesem Rechner.",
  "Export everything (JSON)": "Alles ausgeben (JSON)", "Export events (CSV)": "Ereignisse ausgeben (CSV)",
  "Import": "Einlesen", "Import a Dunmere export": "Eine Dunmere-Ausgabe einlesen",
  "Import an ActivityWatch export": "Eine ActivityWatch-Ausgabe einlesen",
  "What is here already is not added twice; a file that cannot be read changes nothing.":
    "Was schon hier ist, wird nicht doppelt hinzugefügt; eine Datei, die sich nicht lesen lässt, ändert nichts.",
  "Entries": "Einträge", "Date": "Datum", "Start": "Beginn", "End": "Ende", "Activity or rule": "Tätigkeit oder Regel",
  "Notes": "Notizen", "Rule": "Regel", "Away period": "Abwesenheit", "Export entries CSV": "Einträge als CSV ausgeben",
  "No entries in this period.": "Keine Einträge in diesem Zeitraum.",
  "Choose a week or a month to list its entries.": "Wählen Sie eine Woche oder einen Monat, um die Einträge aufzulisten.",
  "Optional, kept by Dunmere": "Freiwillig, von Dunmere gespeichert",
  "Sunday": "Sonntag", "Monday": "Montag", "Tuesday": "Dienstag", "Wednesday": "Mittwoch", "Thursday": "Donnerstag",
  "Friday": "Freitag", "Saturday": "Samstag",
});
GERMAN_PATTERNS.push(
  [/^Activity: (.+)$/s, "Tätigkeit: $1"],
  [/^Added (\d+) events?, (\d+) projects?, (\d+) activit(?:y|ies), (\d+) rules?, (\d+) away answers?, (\d+) hand edits? and (\d+) notes?\.$/,
   "Hinzugefügt: $1 Ereignis(se), $2 Projekt(e), $3 Tätigkeit(en), $4 Regel(n), $5 Abwesenheitsantwort(en), $6 Bearbeitung(en) von Hand und $7 Notiz(en)."],
);
Object.assign(GERMAN_BEGINNINGS, {
  "Could not save the settings: ": "Die Einstellungen konnten nicht gespeichert werden: ",
  "Could not import the file: ": "Die Datei konnte nicht eingelesen werden: ",
  "Could not save the rate: ": "Der Satz konnte nicht gespeichert werden: ",
  "Could not list the entries: ": "Die Einträge konnten nicht aufgelistet werden: ",
});

// A page text in the reader's language.
function t(text) {
  if (!GERMAN_WANTED) return text;
  const trimmed = String(text).trim();
  // Function replacements: a "$" in a text stays as it is; the spaces around a text stay too.
  if (Object.prototype.hasOwnProperty.call(GERMAN, trimmed)) return String(text).replace(trimmed, () => GERMAN[trimmed]);
  for (const [english, german] of Object.entries(GERMAN_BEGINNINGS)) {
    if (trimmed.startsWith(english)) return german + trimmed.slice(english.length);
  }
  for (const [pattern, german] of GERMAN_PATTERNS) {
    if (pattern.test(trimmed)) return String(text).replace(trimmed, () => trimmed.replace(pattern, german));
  }
  return text;
}
function translateTree(root) {
  if (!GERMAN_WANTED || !root) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node = root; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      const german = t(node.nodeValue);
      if (german !== node.nodeValue) node.nodeValue = german;
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      for (const name of ["placeholder", "title", "aria-label"]) {
        const value = node.getAttribute(name);
        if (value && t(value) !== value) node.setAttribute(name, t(value));
      }
    }
  }
}
if (GERMAN_WANTED) {
  document.documentElement.lang = "de";
  document.title = t(document.title);
  const start = () => {
    translateTree(document.body);
    // What the scripts put on the page later, as it comes.
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (change.type === "characterData") translateTree(change.target);
        change.addedNodes.forEach((node) => translateTree(node));
        if (change.type === "attributes") translateTree(change.target);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
                                attributeFilter: ["placeholder", "title", "aria-label"] });
  };
  if (document.body) start(); else document.addEventListener("DOMContentLoaded", start);
}

// ---- Dates -----------------------------------------------------------------------------------
function dayKey(date) {
  const p = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`;
}
// The start of a day: its date at the hour days begin (today's when there is no key: before that
// hour, the day before's).
function dayFromKey(key) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key || "");
  const d = m ? new Date(+m[1], +m[2] - 1, +m[3]) : new Date();
  if (!m && d.getHours() < DAY_START_HOUR) d.setDate(d.getDate() - 1);
  d.setHours(DAY_START_HOUR, 0, 0, 0);
  return d;
}
function addDays(date, n) { const d = new Date(date); d.setDate(d.getDate() + n); return d; }
function duration(ms) {
  const m = Math.round(ms / MINUTE);
  const min = GERMAN_WANTED ? "Min." : "min";
  if (m < 1) return ms > 0 ? `<1 ${min}` : `0 ${min}`;
  const h = Math.floor(m / 60);
  return h ? `${h} ${GERMAN_WANTED ? "Std." : "h"} ${String(m % 60).padStart(2, "0")} ${min}` : `${m} ${min}`;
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

// ---- Settings kept by Dunmere ------------------------------------------------------------------
// /settings.js, loaded before this file, gives them; the pages follow them from the first paint.
const SETTINGS = Object.assign({ weekStart: 1, dayStartHour: 0, theme: "system" }, window.DUNMERE_SETTINGS || {});
const DAY_START_HOUR = Number(SETTINGS.dayStartHour) || 0;
const WEEK_START = Number(SETTINGS.weekStart) % 7;
// "system" leaves the look to prefers-color-scheme; "light" and "dark" choose it.
if (SETTINGS.theme === "light" || SETTINGS.theme === "dark") document.documentElement.dataset.theme = SETTINGS.theme;
// A clock time typed for a day, as an instant: before the hour days begin it is the next morning's.
function clockOnDay(day, h, min) {
  const t = new Date(day);
  if ((h || 0) < DAY_START_HOUR) t.setDate(t.getDate() + 1);
  t.setHours(h || 0, min || 0, 0, 0);
  return t.getTime();
}

// ---- Requests --------------------------------------------------------------------------------
// On a shared server the page is logged in with a session cookie; its writes repeat the session's
// CSRF token (from the cookie the page may read), and an ended session leads to the login page.
function csrfToken() {
  const found = document.cookie.split(";").map((c) => c.trim()).find((c) => c.startsWith("dunmere_csrf="));
  return found ? found.slice("dunmere_csrf=".length) : "";
}

async function api(path, options = {}) {
  const headers = { "Content-Type": "application/json", ...(options.headers || {}) };
  const csrf = csrfToken();
  if (csrf) headers["X-CSRF-Token"] = csrf;
  const response = await fetch(path, { ...options, headers });
  const body = await response.json().catch(() => ({}));
  if (response.status === 401 && location.protocol === "https:") {
    location.href = "/login.html";
    throw new Error(body.error || "not logged in");
  }
  if (!response.ok) throw new Error(body.error || `${response.status} ${response.statusText}`);
  return body;
}
