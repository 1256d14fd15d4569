-- WindowTitle: the title of the application's front window.
--
-- getwindowtitle(appName) is called once a second with the name the desktop lists the
-- application under. It returns the title, or "" when the application has no window.

function getwindowtitle(appName)
    local window = tavrin.app_window(appName)
    if window == nil then
        return ""
    end
    return window.title
end
