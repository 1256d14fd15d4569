-- ActiveFile: the document open in the application's front window, as far as it can be known.
--
-- getactivefile(appName) is called once a second for every application that is not a browser.
-- It tries, in order:
--   1. the address of a document the application shows over the accessibility bus (AT-SPI);
--   2. a path in the window title, for editors that put one there;
-- and returns "" when neither gives anything.

-- Editors (by window class, in lower case) whose titles name the open file. Add yours here.
local editors = {
    ["gedit"] = true, ["org.gnome.gedit"] = true, ["gvim"] = true, ["mousepad"] = true,
    ["pluma"] = true, ["xed"] = true, ["geany"] = true, ["kate"] = true, ["kwrite"] = true,
    ["emacs"] = true, ["code"] = true, ["sublime_text"] = true, ["featherpad"] = true,
}

local function expandHome(path)
    if path:sub(1, 2) == "~/" then
        local home = os.getenv("HOME")
        if home then
            return home .. path:sub(2)
        end
    end
    return path
end

-- "notes.txt (~/docs) - gedit" or "main.c + (/src) - GVIM" (vim's "+" marks a change): name and
-- folder. Otherwise the first absolute path in the title, as in "/etc/hosts - Mousepad".
local function pathFromTitle(title)
    local name, folder = title:match("^%*?%s*(.-)%s+%(([~/][^)]*)%)")
    if name and folder then
        name = name:gsub("%s+[%+%-=]+$", "")
        if name ~= "" then
            return expandHome(folder) .. "/" .. name
        end
    end
    local path = title:match("([~/][^%s]*/[^%s]+)")
    if path then
        return expandHome(path)
    end
    return nil
end

function getactivefile(appName)
    local window = tavrin.app_window(appName)
    if window == nil then
        return ""
    end
    -- With the title, the application is asked again only when it changes or after a pause.
    local document = tavrin.document_attributes(window.pid, window.title)
    if document ~= nil then
        local address = document.DocURL or document.URI
        if address ~= nil and address ~= "" then
            return address
        end
    end
    if editors[string.lower(window.class)] or editors[string.lower(window.instance)] then
        return pathFromTitle(window.title) or ""
    end
    return ""
end
