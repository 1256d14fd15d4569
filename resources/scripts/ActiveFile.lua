-- ActiveFile: the document open in the application's front window, as far as it can be known.
--
-- getactivefile(appName) is called once a second for every application that is not a browser.
-- What each application offers is in Applications.lua beside this script: the address of a web
-- document, a method on the session bus, a file the process holds open, or its window title.
-- Returns "" when none of the application's sources gives anything.

local here = tavrin.resource_dir or "."
local applications = assert(loadfile(here .. "/Applications.lua", "t"))()

-- Every name an entry goes by, to its entry; the first entry to claim a name keeps it.
local byName = {}
for _, entry in ipairs(applications) do
    for _, name in ipairs(entry.match or {}) do
        byName[name] = byName[name] or entry
    end
end

local function entryOf(window)
    for _, name in ipairs({ window.class, window.instance, window.exe }) do
        local entry = name and byName[string.lower(name)]
        if entry then
            return entry
        end
    end
    return nil
end

local function expandHome(path)
    if path:sub(1, 2) == "~/" then
        local home = os.getenv("HOME")
        if home then
            return home .. path:sub(2)
        end
    end
    return path
end

local function baseName(path)
    return path:match("([^/]+)$") or path
end

local function hasExtension(path, extensions)
    if extensions == nil then
        return true
    end
    local extension = path:match("%.([^./]+)$")
    if extension == nil then
        return false
    end
    extension = string.lower(extension)
    for _, wanted in ipairs(extensions) do
        if extension == wanted then
            return true
        end
    end
    return false
end

-- The open file whose name the title shows (the longest such name), or the only one there is.
local function fromOpenFiles(window, rule)
    local best, candidates = nil, {}
    for _, path in ipairs(tavrin.open_files(window.pid) or {}) do
        if hasExtension(path, rule.extensions) then
            candidates[#candidates + 1] = path
            local name = baseName(path)
            if window.title:find(name, 1, true) and (best == nil or #name > #baseName(best)) then
                best = path
            end
        end
    end
    if best == nil and rule.alone and #candidates == 1 then
        best = candidates[1]
    end
    return best
end

local function decodeURI(text)
    return (text:gsub("%%(%x%x)", function(hex) return string.char(tonumber(hex, 16)) end))
end

-- Answers over the session bus by process, kept while the window's title stays: another document
-- brings another title, and the application is not asked every second.
local busAnswers = {}
local function fromSessionBus(window, rule)
    local known = busAnswers[window.pid]
    if known and known.title == window.title then
        return known.answer
    end
    local service = rule.service:gsub("%%pid", tostring(window.pid))
    local answer = tavrin.session_bus_text(service, rule.path, rule.interface, rule.method)
    if answer == "" then
        answer = nil
    end
    -- A file address is percent-encoded; a plain path is taken as it is.
    if answer and answer:sub(1, 7) == "file://" then
        answer = decodeURI(answer:sub(8))
    end
    busAnswers = { [window.pid] = { title = window.title, answer = answer } }
    return answer
end

-- The desktop's recently used list, read again only when it changes: {path, apps, modified}.
local recentList, recentStamp = {}, nil
local function recentFiles()
    local dataHome = os.getenv("XDG_DATA_HOME")
    if dataHome == nil or dataHome == "" then
        dataHome = (os.getenv("HOME") or "") .. "/.local/share"
    end
    local text, stamp = tavrin.read_text(dataHome .. "/recently-used.xbel")
    if text == nil then
        return {}
    end
    if stamp ~= recentStamp then
        recentList, recentStamp = {}, stamp
        for head, body in text:gmatch("<bookmark%s([^>]*)>(.-)</bookmark>") do
            local href = head:match('href="file://([^"]*)"')
            if href then
                local apps = {}
                for app in body:gmatch('<bookmark:application%s+name="([^"]*)"') do
                    apps[app] = true
                end
                recentList[#recentList + 1] = { path = decodeURI(href), apps = apps,
                                                 modified = head:match('modified="([^"]*)"') or "" }
            end
        end
    end
    return recentList
end

-- The newest file of the application's in the recently used list with that name (with or
-- without its extension).
local function fromRecent(name, appNames)
    local best = nil
    for _, item in ipairs(recentFiles()) do
        local file = baseName(item.path)
        local registered = false
        for _, app in ipairs(appNames) do
            registered = registered or item.apps[app] ~= nil
        end
        if registered and (file == name or file:match("^(.*)%.[^.]*$") == name)
            and (best == nil or item.modified > best.modified) then
            best = item
        end
    end
    return best and best.path
end

local function fromTitle(window, entry)
    -- Dashes of every kind read as "-".
    local title = window.title:gsub("\u{2013}", "-"):gsub("\u{2014}", "-")
    for _, rule in ipairs(entry.title) do
        local captured = { title:match(rule[1]) }
        if #captured > 0 then
            local parts = {}
            for i, role in ipairs(rule.captures) do
                parts[role] = captured[i]
            end
            if parts.path then
                return expandHome(parts.path)
            end
            -- vim and gvim mark a changed buffer with "+" after its name.
            local name = parts.name and parts.name:gsub("%s+[%+%-=]+$", "")
            if name and name ~= "" then
                if parts.folder then
                    return expandHome(parts.folder) .. "/" .. name
                end
                local found = entry.recent and fromRecent(name, entry.recent)
                if found then
                    return found
                end
                local folder = tavrin.process_folder(window.pid)
                if folder and tavrin.is_file(folder .. "/" .. name) then
                    return folder .. "/" .. name
                end
            end
        end
    end
    return nil
end

local function documentOf(window, entry)
    if entry.web and window.pid > 0 then
        -- With the title, the application is asked again only when it changes or after a pause.
        local document = tavrin.document_attributes(window.pid, window.title)
        local address = document and (document.DocURL or document.URI)
        if address and address ~= "" then
            return address
        end
    end
    -- The sources that ask the process itself, in order.
    for _, source in ipairs({ { entry.dbus, fromSessionBus }, { entry.open_file, fromOpenFiles } }) do
        local rule, read = source[1], source[2]
        local found = rule and window.pid > 0 and read(window, rule)
        if found then
            return found
        end
    end
    if entry.title then
        return fromTitle(window, entry)
    end
    return nil
end

function getactivefile(appName)
    local window = tavrin.app_window(appName)
    if window == nil then
        return ""
    end
    return documentOf(window, entryOf(window) or applications.default or {}) or ""
end
