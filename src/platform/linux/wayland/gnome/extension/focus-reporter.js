// The body of the Tavrin X Shell extension, shared by both builds: the one for Shell 43/44
// (legacy imports, init()) and the one for Shell 45 and later (ES module). The build puts the
// matching header (the imports) before this file and the matching footer (the entry point) after
// it; this file itself imports and exports nothing, so it reads the same in both.
//
// It reports the window with the keyboard focus to Tavrin X over the session bus: a FocusChanged
// signal when the focus moves or the focused window's title changes, WindowClosed when a window
// goes, and methods that return the current state to a client that starts later. Nothing polls:
// every report follows a signal of the Shell.

const TAVRIN_OBJECT_PATH = '/org/example/TavrinX/ShellFocus';
// One window: id, WM_CLASS class (a Wayland client's app_id), WM_CLASS instance, the Shell's app
// id, title, pid (0 unknown), X11 client through XWayland, frame x, y, width, height.
const TAVRIN_WINDOW_TYPE = '(sssssubiiii)';
const TAVRIN_INTERFACE = `
<node>
  <interface name="org.example.TavrinX.ShellFocus">
    <method name="GetFocus">
      <arg type="${TAVRIN_WINDOW_TYPE}" direction="out" name="window"/>
    </method>
    <method name="GetWindows">
      <arg type="a${TAVRIN_WINDOW_TYPE}" direction="out" name="windows"/>
    </method>
    <method name="CaptureFocusWindow">
      <arg type="s" direction="in" name="id"/>
      <arg type="ay" direction="out" name="png"/>
    </method>
    <signal name="FocusChanged">
      <arg type="${TAVRIN_WINDOW_TYPE}" name="window"/>
    </signal>
    <signal name="WindowClosed">
      <arg type="s" name="id"/>
    </signal>
  </interface>
</node>`;

const TAVRIN_NO_WINDOW = ['', '', '', '', '', 0, false, 0, 0, 0, 0];

class TavrinFocusReporter {
    enable() {
        this._windowSignals = new Map();
        this._focused = null;
        this._titleSignal = 0;
        this._dbus = Gio.DBusExportedObject.wrapJSObject(TAVRIN_INTERFACE, this);
        this._dbus.export(Gio.DBus.session, TAVRIN_OBJECT_PATH);
        this._focusSignal = global.display.connect('notify::focus-window', () => this._focusMoved());
        this._createdSignal = global.display.connect('window-created', (display, window) => this._watch(window));
        for (const actor of global.get_window_actors())
            this._watch(actor.meta_window);
        this._focusMoved();
    }

    disable() {
        // Clients keep no focus that is no longer reported.
        this._dbus.emit_signal('FocusChanged', new GLib.Variant(`(${TAVRIN_WINDOW_TYPE})`, [TAVRIN_NO_WINDOW]));
        global.display.disconnect(this._focusSignal);
        global.display.disconnect(this._createdSignal);
        this._unwatchTitle();
        for (const [window, id] of this._windowSignals)
            window.disconnect(id);
        this._windowSignals.clear();
        this._dbus.unexport();
        this._dbus = null;
    }

    GetFocus() {
        return new GLib.Variant(`(${TAVRIN_WINDOW_TYPE})`, [this._describe(global.display.focus_window)]);
    }

    GetWindows() {
        const windows = global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
        return new GLib.Variant(`(a${TAVRIN_WINDOW_TYPE})`, [windows.map(w => this._describe(w))]);
    }

    // The focused window as PNG with its frame, taken by the Shell's own screenshot code; empty
    // when the window
    // with the focus is no longer the one asked for, or the capture failed.
    CaptureFocusWindowAsync([id], invocation) {
        const empty = () => invocation.return_value(new GLib.Variant('(ay)', [[]]));
        const window = global.display.focus_window;
        if (!window || String(window.get_id()) !== id) {
            empty();
            return;
        }
        try {
            const stream = Gio.MemoryOutputStream.new_resizable();
            const screenshot = new Shell.Screenshot();
            screenshot.screenshot_window(true, false, stream, (source, result) => {
                try {
                    screenshot.screenshot_window_finish(result);
                    stream.close(null);
                    const bytes = stream.steal_as_bytes();
                    invocation.return_value(new GLib.Variant('(ay)', [bytes.toArray()]));
                } catch (e) {
                    logError(e, 'Tavrin X: window capture failed');
                    empty();
                }
            });
        } catch (e) {
            logError(e, 'Tavrin X: window capture failed');
            empty();
        }
    }

    _describe(window) {
        if (!window)
            return TAVRIN_NO_WINDOW;
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const rect = window.get_frame_rect();
        const pid = window.get_pid();
        return [
            String(window.get_id()),
            window.get_wm_class() ?? '',
            window.get_wm_class_instance() ?? '',
            app ? app.get_id() ?? '' : '',
            window.get_title() ?? '',
            pid > 0 ? pid : 0,
            window.get_client_type() === Meta.WindowClientType.X11,
            rect.x, rect.y, rect.width, rect.height,
        ];
    }

    _emitFocus() {
        this._dbus?.emit_signal('FocusChanged',
            new GLib.Variant(`(${TAVRIN_WINDOW_TYPE})`, [this._describe(this._focused)]));
    }

    _focusMoved() {
        const window = global.display.focus_window;
        if (window === this._focused)
            return;
        this._unwatchTitle();
        this._focused = window;
        if (window)
            this._titleSignal = window.connect('notify::title', () => this._emitFocus());
        this._emitFocus();
    }

    _unwatchTitle() {
        if (this._focused && this._titleSignal)
            this._focused.disconnect(this._titleSignal);
        this._titleSignal = 0;
    }

    _watch(window) {
        if (this._windowSignals.has(window))
            return;
        const id = String(window.get_id());
        this._windowSignals.set(window, window.connect('unmanaged', () => {
            window.disconnect(this._windowSignals.get(window));
            this._windowSignals.delete(window);
            if (window === this._focused) {
                this._unwatchTitle();
                this._focused = null;
            }
            this._dbus?.emit_signal('WindowClosed', new GLib.Variant('(s)', [id]));
        }));
    }
}
