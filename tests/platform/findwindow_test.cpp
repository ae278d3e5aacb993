// FindWindowA against a real X server: a window made here is found by title.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "holm/platform/platform.h"

namespace {

TEST(FindWindowTest, FindsATopLevelWindowByItsUtf8Title) {
    Display* d = XOpenDisplay(nullptr);
    // Under the test command (which runs it under Xvfb) a missing display is
    // a failure; run by hand without one, the test says why it did nothing.
    const char* required = std::getenv("HOLM_REQUIRE_DISPLAY");
    if (!d && required && std::strcmp(required, "1") == 0) FAIL() << "no X display, and one is required";
    if (!d) GTEST_SKIP() << "no X display";
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 80, 0, 0, 0);
    const char* title = "holm \xC3\xA9 window";  // UTF-8, only in _NET_WM_NAME
    Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, netWmName, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                    int(std::strlen(title)));
    Window plain = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(d, plain, "plain WM_NAME title");
    XMapWindow(d, w);
    XMapWindow(d, plain);
    XSync(d, False);

    EXPECT_EQ(reinterpret_cast<Window>(holm::platform::FindWindowA("javax.swing.JFrame", title)), w);
    EXPECT_EQ(reinterpret_cast<Window>(holm::platform::FindWindowA(nullptr, "plain WM_NAME title")), plain);
    EXPECT_EQ(holm::platform::FindWindowA(nullptr, "no such title"), nullptr);

    XDestroyWindow(d, w);
    XDestroyWindow(d, plain);
    XCloseDisplay(d);
}

}  // namespace
