// Keeps the plugin library non-empty before its sources exist.
namespace vantle::ui2d { int ui2d_anchor = 0; }
