-- UrlFromBrowser: the address of the page the browser shows in its front window.
--
-- getactiveurl(appName) is called once a second while a browser is in front. The address is
-- read over the accessibility bus (AT-SPI): Chromium and its relatives (Chrome, Brave, Vivaldi,
-- Edge) name it "URI", Firefox "DocURL". Returns "" when it cannot be read, e.g. while
-- accessibility is switched off.

function getactiveurl(appName)
    local window = tavrin.app_window(appName)
    if window == nil or window.pid <= 0 then
        return ""
    end
    -- With the title, the browser is asked again only when it changes or after a pause.
    local document = tavrin.document_attributes(window.pid, window.title)
    if document == nil then
        return ""
    end
    return document.URI or document.DocURL or ""
end
