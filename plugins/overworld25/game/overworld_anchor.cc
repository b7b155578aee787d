// Keeps the plugin library non-empty before its sources exist.
namespace vantle::overworld { int overworld_anchor = 0; }
