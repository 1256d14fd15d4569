-- What the scripts know about applications: where each one's document can be read. ActiveFile.lua
-- reads this table; add an application here, not there.
--
-- `default` serves applications no entry names. An entry's `match` lists the names it goes by, in lower case: its window class or instance
-- (WM_CLASS, or the Wayland app id) or its executable's file name. Its sources are tried in this
-- order, and the first that gives a document wins:
--   web        the address of the web document it shows, over the accessibility bus (browsers
--              only: other applications are never searched)
--   dbus       a method without arguments on the session bus that returns the document;
--              "%pid" in the service name is the process id
--   open_file  a file the process holds open whose name the window title shows; `extensions`
--              limits the files considered, and `alone` takes the only such file even when the
--              title does not name it (a viewer with one document per process, whose title may
--              be the document's own title)
--   title      Lua patterns for the window title; each capture is named by `captures`: "path" (a
--              whole path), "name" and "folder". A name without a folder is looked for among the
--              application's `recent` files (the desktop's recently used list, by the names
--              the application registers there), then in the folder the process runs in.
-- Titles put the application's name after a dash, an en dash or an em dash; the patterns see
-- every such dash as "-".
local DASH = "%s+%-%s+"

-- "notes.txt (~/docs) - gedit", "main.c + (/src) - GVIM": name and folder in brackets.
local NAME_IN_FOLDER = { "^%*?%s*(.-)%s+%(([~/][^)]*)%)" .. DASH, captures = { "name", "folder" } }
-- "/etc/hosts - Mousepad": the first absolute path.
local ANY_PATH = { "([~/][^%s]*/[^%s]+)", captures = { "path" } }

return {
    -- Browsers.
    { match = { "firefox", "firefox-esr", "navigator", "chromium", "chromium-browser", "google-chrome",
                "brave-browser", "vivaldi-stable", "microsoft-edge", "epiphany", "org.gnome.epiphany" },
      web = true },

    -- Office and viewers keep their document open.
    { match = { "libreoffice", "soffice", "soffice.bin", "libreoffice-writer", "libreoffice-calc",
                "libreoffice-impress", "libreoffice-draw" },
      open_file = {} },
    { match = { "okular", "org.kde.okular" },
      dbus = { service = "org.kde.okular-%pid", path = "/okular", interface = "org.kde.okular",
               method = "currentDocument" },
      open_file = { extensions = { "pdf", "epub", "djvu", "ps", "xps", "cbz", "odt" } } },
    { match = { "evince", "org.gnome.evince", "atril", "xreader" },
      open_file = { extensions = { "pdf", "ps", "djvu", "dvi", "xps", "cbz", "cbr", "tif", "tiff" },
                    alone = true } },

    -- Images: the title names the image, the recently used list has its folder.
    { match = { "gimp", "gimp-2.10" },
      title = { { "^%*?%[(.-)%]%s+%(", captures = { "name" } },
                { "^%*?(.-)%-%d+%.%d+%s+%(", captures = { "name" } } },
      recent = { "GNU Image Manipulation Program", "GIMP" } },
    { match = { "org.inkscape.inkscape", "inkscape" },
      title = { { "^%*?(.-)" .. DASH .. "Inkscape$", captures = { "name" } } },
      recent = { "org.inkscape.Inkscape", "Inkscape" } },

    -- Editors whose titles name the file.
    { match = { "gedit", "org.gnome.gedit", "gnome-text-editor", "org.gnome.texteditor", "gvim", "pluma",
                "xed", "code", "sublime_text", "featherpad" },
      title = { NAME_IN_FOLDER, ANY_PATH } },
    -- Mousepad names the whole path only with its "path in title" setting; otherwise its recently
    -- used files give the folder.
    { match = { "mousepad", "org.xfce.mousepad" },
      title = { ANY_PATH, NAME_IN_FOLDER, { "^%*?(.-)" .. DASH .. "Mousepad$", captures = { "name" } } },
      recent = { "Mousepad", "mousepad", "org.xfce.mousepad" } },
    -- Kate and KWrite with "Show full path in title": "notes.txt @ ~/docs — KWrite".
    { match = { "kate", "org.kde.kate", "kwrite", "org.kde.kwrite" },
      title = { { "^%*?%s*(.-)%s+@%s+([~/].-)" .. DASH .. "%S+$", captures = { "name", "folder" } } } },
    -- "notes.txt - /home/me/docs - Geany", maybe followed by "(new instance)".
    { match = { "geany" },
      title = { { "^%*?(.-)" .. DASH .. "([~/].-)" .. DASH .. "Geany", captures = { "name", "folder" } } } },
    -- "notes.txt - GNU Emacs at host": the buffer's name only.
    { match = { "emacs", "emacs-gtk", "emacs-lucid" },
      title = { ANY_PATH, { "^%*?(.-)" .. DASH .. "GNU Emacs at ", captures = { "name" } } } },

    -- Terminals: vim with its title on ("notes.txt (~/docs) - VIM"); a shell's title is no document.
    { match = { "xterm", "uxterm", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
                "xfce4-terminal", "konsole", "org.kde.konsole", "lxterminal", "mate-terminal",
                "terminator", "tilix", "alacritty", "kitty", "foot", "urxvt", "st" },
      title = { { "^%s*(.-)%s+%(([~/][^)]*)%)" .. DASH .. "N?VIM$", captures = { "name", "folder" } } } },

    -- No document: mail.
    { match = { "thunderbird", "thunderbird-default", "mail", "evolution" } },

    -- Any other application: a web document if its toolkit draws web pages, a file it holds open
    -- that its title names, or the "name (folder) - Application" title many programs show.
    default = { web = true, open_file = {}, title = { NAME_IN_FOLDER } },
}
