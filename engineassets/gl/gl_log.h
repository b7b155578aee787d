// Full OpenGL call logging, asked for with the launch argument
// "--opengl-log": every GL call the engine makes through its entry points
// is written at debug level to "OpenGL.log" in the working folder.
#pragma once

namespace vantle {

// Whether the process was started with "--opengl-log".
bool openGLLogRequested();
// Starts the logging when it was asked for and a GL library is loaded.
// Safe to call any number of times; it starts at most once.
void startOpenGLLogIfRequested();

}  // namespace vantle
