// Tavrin X: reports the focused window over the session bus. Build for GNOME Shell 43 and 44.
'use strict';

const {Gio, GLib, Meta, Shell} = imports.gi;

