/*
 * Turns the toolkit's OpenGL off when every EGL device is a software renderer. The extension lists
 * are read from EGL, then judged by a function that needs no EGL itself, and the outcome is left
 * in environment variables for the toolkit to read.
 */
#include "platform/ui/SoftwareGraphics.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdlib>

namespace {

bool HasExtension(const char* list, const std::string& name) {
    if (list == nullptr) return false;
    // Padding both sides matches whole names only: EGL_EXT_device is not found in a list that
    // merely holds EGL_EXT_device_enumeration.
    const std::string padded = std::string(" ") + list + " ";
    return padded.find(" " + name + " ") != std::string::npos;
}

}  // namespace

bool OnlySoftwareRenderers(const std::vector<std::string>& deviceExtensions) {
    // all_of holds for an empty list, so without this test a system that lists no devices would
    // count as software only.
    return !deviceExtensions.empty() &&
           std::all_of(deviceExtensions.begin(), deviceExtensions.end(), [](const std::string& extensions) {
               return HasExtension(extensions.c_str(), "EGL_MESA_device_software");
           });
}

std::vector<std::string> GraphicsDeviceExtensions() {
    // Listing devices needs no display: it reads what the drivers offer, and
    // loads no renderer.
    if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) return {};
    const auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    const auto queryDeviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (queryDevices == nullptr || queryDeviceString == nullptr) return {};
    EGLint count = 0;
    // The first call asks only for the count; the second fills the array and may report fewer,
    // hence the resize.
    if (queryDevices(0, nullptr, &count) != EGL_TRUE || count <= 0) return {};
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    if (queryDevices(count, devices.data(), &count) != EGL_TRUE) return {};
    devices.resize(static_cast<size_t>(std::max(count, 0)));
    std::vector<std::string> extensions;
    for (EGLDeviceEXT device : devices) {
        const char* list = queryDeviceString(device, EGL_EXTENSIONS);
        // A device whose query fails keeps its entry: dropping it could make the rest look
        // software only.
        extensions.emplace_back(list != nullptr ? list : "");
    }
    return extensions;
}

void DrawWithoutOpenGLWhereGraphicsAreSoftware() {
    // Either variable being set, whatever its value, leaves both alone.
    if (std::getenv("GDK_DEBUG") != nullptr || std::getenv("GSK_RENDERER") != nullptr) return;
    if (!OnlySoftwareRenderers(GraphicsDeviceExtensions())) return;
    // Read once, when the toolkit starts. Naming the renderer as well spares
    // every window a failed attempt at OpenGL, and the message it prints.
    setenv("GDK_DEBUG", "gl-disable", 0);
    setenv("GSK_RENDERER", "cairo", 0);
}
