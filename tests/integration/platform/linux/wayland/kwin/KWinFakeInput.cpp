// Moves the pointer of KWin's seat by one pixel through KWin's fake input protocol, as remote
// input tools do: input a headless KWin (no input devices) counts as the user's. Connects to
// $WAYLAND_DISPLAY; exits 0 once KWin has the move, 2 when KWin offers no fake input.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>

#include "wayland/fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* g_fakeInput = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        g_fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
    }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{global, globalRemove};

} // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "kwin_fake_input: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (!g_fakeInput) {
        std::fprintf(stderr, "kwin_fake_input: the compositor offers no org_kde_kwin_fake_input\n");
        wl_display_disconnect(display);
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(g_fakeInput, "Tavrin X tests", "input on a headless seat");
    org_kde_kwin_fake_input_pointer_motion(g_fakeInput, wl_fixed_from_int(1), wl_fixed_from_int(1));
    int result = wl_display_roundtrip(display) < 0 ? 1 : 0;
    org_kde_kwin_fake_input_destroy(g_fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return result;
}
