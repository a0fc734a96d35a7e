#pragma once
// On a computer whose graphics devices all draw in software (no graphics
// processor: most virtual machines and remote desktops), OpenGL is emulated
// on the CPU. The toolkit still opens OpenGL when it opens the display, to
// choose the windows' visual, and then draws through it: that loads the
// emulator and its shader compiler at every start and draws more slowly than
// the CPU does by itself. Newer releases of the toolkit leave OpenGL alone
// there for the same reason; this one needs telling.
#include <string>
#include <vector>

// True when there is at least one device and every one of them is a
// software renderer; each entry is one device's list of EGL extensions.
bool OnlySoftwareRenderers(const std::vector<std::string>& deviceExtensions);

// The EGL devices' extension lists; empty where EGL cannot list them.
std::vector<std::string> GraphicsDeviceExtensions();

// Where graphics are software only, windows draw without OpenGL, unless the
// user chose for the toolkit already (GDK_DEBUG, GSK_RENDERER). To be called
// before the toolkit opens the display and before any thread starts: it sets
// the toolkit's own environment variables.
void DrawWithoutOpenGLWhereGraphicsAreSoftware();
