// Tavrin X's window reporter, loaded into KWin over D-Bus (org.kde.KWin /Scripting).
//
// Tells Tavrin X which windows there are, which one is active, when a window's caption changes
// and when a window closes, by calling back on the session bus: every window at load, then the
// active one. One file for both generations of KWin's script
// API: KWin 5 names windows "clients" (clientActivated, activeClient, clientList), KWin 6 names
// them "windows" (windowActivated, activeWindow, windowList).
//
// Every report is one JSON text, so that no value depends on how KWin converts script values
// to D-Bus types.

var service = "org.example.TavrinX.KWin";
var objectPath = "/org/example/TavrinX/KWin";
var interfaceName = "org.example.TavrinX.KWin";

// KWin 5 hands resourceClass and resourceName over as byte arrays, KWin 6 as text.
function text(value) {
    if (value === undefined || value === null) {
        return "";
    }
    if (typeof value === "string") {
        return value;
    }
    if (typeof ArrayBuffer !== "undefined" && value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value);
        var latin = "";
        for (var i = 0; i < bytes.length; ++i) {
            latin += String.fromCharCode(bytes[i]);
        }
        try {
            return decodeURIComponent(escape(latin));
        } catch (e) {
            return latin;
        }
    }
    return String(value);
}

function number(value) {
    var n = Number(value);
    return isFinite(n) ? n : 0;
}

function isXWayland(window) {
    // KWin 6 tells directly; KWin 5's X11 clients have a non-zero X11 window id.
    if (window.wayland !== undefined) {
        return !window.wayland;
    }
    return number(window.windowId) !== 0;
}

function describe(window) {
    var geometry = window.frameGeometry || window.geometry;
    var report = {
        internalId: text(window.internalId),
        caption: text(window.caption),
        resourceClass: text(window.resourceClass),
        resourceName: text(window.resourceName),
        desktopFileName: text(window.desktopFileName),
        pid: number(window.pid),
        xwayland: isXWayland(window)
    };
    if (geometry) {
        report.geometry = {
            x: Math.round(number(geometry.x)),
            y: Math.round(number(geometry.y)),
            width: Math.round(number(geometry.width)),
            height: Math.round(number(geometry.height))
        };
    }
    return JSON.stringify(report);
}

function send(method, argument) {
    callDBus(service, objectPath, interfaceName, method, argument);
}

// Windows whose caption we follow, by internal id.
var watched = {};

// Reports a window that is new to us and follows its caption from then on.
function watch(window) {
    if (!window) {
        return;
    }
    var id = text(window.internalId);
    if (watched[id]) {
        return;
    }
    watched[id] = true;
    window.captionChanged.connect(function () {
        send("WindowChanged", describe(window));
    });
    send("WindowChanged", describe(window));
}

function activated(window) {
    if (window) {
        watch(window);
        send("WindowActivated", describe(window));
    } else {
        send("WindowActivated", "");
    }
}

function removed(window) {
    if (!window) {
        return;
    }
    var id = text(window.internalId);
    delete watched[id];
    send("WindowClosed", id);
}

var kwin6 = workspace.windowActivated !== undefined;
var all = kwin6 ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < all.length; ++i) {
    watch(all[i]);
}
if (kwin6) {
    workspace.windowActivated.connect(activated);
    workspace.windowAdded.connect(watch);
    workspace.windowRemoved.connect(removed);
    activated(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(activated);
    workspace.clientAdded.connect(watch);
    workspace.clientRemoved.connect(removed);
    activated(workspace.activeClient);
}
