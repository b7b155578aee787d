// Each logged GL function gets a stand-in that writes the call and then calls
// the driver's function. libepoxy keeps its entry points in global function
// pointers, so swapping a pointer routes every later call through the
// stand-in; the driver's own pointer comes from SDL.
#include "engineassets/gl/gl_log.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>

#include "engineassets/data/helper.h"

namespace vantle {

namespace {

std::FILE* log_file = nullptr;

// Lets a string literal be a template argument, which needs a class type whose members are public.
// N counts the terminating zero, so "glFlush" gives N = 8 and text can be used as a C string.
template <size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <class T>
void putArg(std::ostringstream& out, T v) {
  // Only pointers to const characters are read as text. An output buffer such as the one of
  // glGetProgramInfoLog is a non-const pointer and falls to the address branch, since it holds no
  // string yet when the arguments are formatted.
  if constexpr (std::is_same_v<T, const GLchar*> || std::is_same_v<T, const GLubyte*>) {
    if (v) out << '"' << reinterpret_cast<const char*>(v) << '"';
    else out << "NULL";
  } else if constexpr (std::is_pointer_v<T>) {
    if (v) out << static_cast<const void*>(v);
    else out << "NULL";
  } else if constexpr (std::is_same_v<T, GLboolean>) {
    out << (v ? "GL_TRUE" : "GL_FALSE");
  } else if constexpr (std::is_floating_point_v<T>) {
    out << v;
  } else {
    // The unary plus promotes character-sized integers to int, so they print as numbers and not as
    // characters. Enums come out in decimal as well: GL_TRIANGLES is 4.
    out << +v;
  }
}

// The comma fold runs from left to right, so the arguments keep their order and only the first
// goes without a separator: glDrawArrays with GL_TRIANGLES, 0 and 6 gives "glDrawArrays(4, 0, 6)".
template <class... A>
std::string callText(const char* name, A... args) {
  std::ostringstream out;
  out << name << '(';
  bool first = true;
  ((out << (first ? "" : ", "), putArg(out, args), first = false), ...);
  out << ')';
  return out.str();
}

void writeLine(const std::string& line) {
  if (!log_file) return;
  std::fputs(("DEBUG:OpenGL:" + line + "\n").c_str(), log_file);
  // Flushing after every line keeps what was logged so far on disk even if the process dies in a
  // later GL call.
  std::fflush(log_file);
}

// Declared without a body: F defaults to the function type behind the epoxy pointer, so that the
// specialization below can split it into its result R and arguments A.
template <FixedName Name, auto* Var, class F = std::remove_pointer_t<std::remove_reference_t<decltype(*Var)>>>
struct Logged;

template <FixedName Name, auto* Var, class R, class... A>
struct Logged<Name, Var, R(A...)> {
  // Each name and pointer pair is its own instantiation with its own real, which is how the plain
  // function call() knows where to forward.
  static inline R (*real)(A...) = nullptr;
  static R call(A... args) {
    // The text is built before the driver runs, so it shows the arguments as they were passed in.
    std::string text = callText(Name.text, args...);
    if constexpr (std::is_void_v<R>) {
      real(args...);
      writeLine(text);
    } else {
      // The result is kept so that it can be both logged and returned, as in
      // "glCreateShader(35633) -> 1".
      R r = real(args...);
      std::ostringstream out;
      putArg(out, r);
      writeLine(text + " -> " + out.str());
      return r;
    }
  }
  static void install() {
    void* p = SDL_GL_GetProcAddress(Name.text);
    // A function the driver doesn't offer keeps its epoxy pointer and goes unlogged.
    if (!p) return;
    real = reinterpret_cast<R (*)(A...)>(p);
    *Var = &call;
  }
};

// The # and ## operators take the argument before macro expansion. This matters because epoxy
// defines glClear itself as a macro for epoxy_glClear; here the name still becomes "glClear".
#define VANTLE_LOGGED(fn) Logged<#fn, &epoxy_##fn>::install()

// A GL function is logged only if it has a line here; to log another one, add its line.
void installAll() {
  VANTLE_LOGGED(glActiveTexture);
  VANTLE_LOGGED(glAttachShader);
  VANTLE_LOGGED(glBindAttribLocation);
  VANTLE_LOGGED(glBindBuffer);
  VANTLE_LOGGED(glBindFramebuffer);
  VANTLE_LOGGED(glBindRenderbuffer);
  VANTLE_LOGGED(glBindTexture);
  VANTLE_LOGGED(glBindVertexArray);
  VANTLE_LOGGED(glBlendFunc);
  VANTLE_LOGGED(glBlendFuncSeparate);
  VANTLE_LOGGED(glBlitFramebuffer);
  VANTLE_LOGGED(glBufferData);
  VANTLE_LOGGED(glBufferSubData);
  VANTLE_LOGGED(glCheckFramebufferStatus);
  VANTLE_LOGGED(glClear);
  VANTLE_LOGGED(glClearColor);
  VANTLE_LOGGED(glClearDepth);
  VANTLE_LOGGED(glColorMask);
  VANTLE_LOGGED(glCompileShader);
  VANTLE_LOGGED(glCopyTexSubImage2D);
  VANTLE_LOGGED(glCreateProgram);
  VANTLE_LOGGED(glCreateShader);
  VANTLE_LOGGED(glCullFace);
  VANTLE_LOGGED(glDeleteBuffers);
  VANTLE_LOGGED(glDeleteFramebuffers);
  VANTLE_LOGGED(glDeleteProgram);
  VANTLE_LOGGED(glDeleteRenderbuffers);
  VANTLE_LOGGED(glDeleteShader);
  VANTLE_LOGGED(glDeleteTextures);
  VANTLE_LOGGED(glDeleteVertexArrays);
  VANTLE_LOGGED(glDepthFunc);
  VANTLE_LOGGED(glDepthMask);
  VANTLE_LOGGED(glDetachShader);
  VANTLE_LOGGED(glDisable);
  VANTLE_LOGGED(glDisableVertexAttribArray);
  VANTLE_LOGGED(glDrawArrays);
  VANTLE_LOGGED(glDrawBuffer);
  VANTLE_LOGGED(glDrawElements);
  VANTLE_LOGGED(glEnable);
  VANTLE_LOGGED(glEnableVertexAttribArray);
  VANTLE_LOGGED(glFinish);
  VANTLE_LOGGED(glFlush);
  VANTLE_LOGGED(glFramebufferRenderbuffer);
  VANTLE_LOGGED(glFramebufferTexture2D);
  VANTLE_LOGGED(glFrontFace);
  VANTLE_LOGGED(glFrustum);
  VANTLE_LOGGED(glGenBuffers);
  VANTLE_LOGGED(glGenFramebuffers);
  VANTLE_LOGGED(glGenRenderbuffers);
  VANTLE_LOGGED(glGenTextures);
  VANTLE_LOGGED(glGenVertexArrays);
  VANTLE_LOGGED(glGenerateMipmap);
  VANTLE_LOGGED(glGetAttribLocation);
  VANTLE_LOGGED(glGetDoublev);
  VANTLE_LOGGED(glGetError);
  VANTLE_LOGGED(glGetFloatv);
  VANTLE_LOGGED(glGetIntegerv);
  VANTLE_LOGGED(glGetProgramInfoLog);
  VANTLE_LOGGED(glGetProgramiv);
  VANTLE_LOGGED(glGetShaderInfoLog);
  VANTLE_LOGGED(glGetShaderiv);
  VANTLE_LOGGED(glGetString);
  VANTLE_LOGGED(glGetStringi);
  VANTLE_LOGGED(glGetTexImage);
  VANTLE_LOGGED(glGetTexLevelParameteriv);
  VANTLE_LOGGED(glGetUniformLocation);
  VANTLE_LOGGED(glHint);
  VANTLE_LOGGED(glIsEnabled);
  VANTLE_LOGGED(glIsProgram);
  VANTLE_LOGGED(glIsShader);
  VANTLE_LOGGED(glIsTexture);
  VANTLE_LOGGED(glLineWidth);
  VANTLE_LOGGED(glLinkProgram);
  VANTLE_LOGGED(glLoadIdentity);
  VANTLE_LOGGED(glLoadMatrixd);
  VANTLE_LOGGED(glLoadMatrixf);
  VANTLE_LOGGED(glMatrixMode);
  VANTLE_LOGGED(glMultMatrixd);
  VANTLE_LOGGED(glMultMatrixf);
  VANTLE_LOGGED(glOrtho);
  VANTLE_LOGGED(glPixelStorei);
  VANTLE_LOGGED(glPointSize);
  VANTLE_LOGGED(glPolygonMode);
  VANTLE_LOGGED(glPopMatrix);
  VANTLE_LOGGED(glPushMatrix);
  VANTLE_LOGGED(glReadBuffer);
  VANTLE_LOGGED(glReadPixels);
  VANTLE_LOGGED(glRenderbufferStorage);
  VANTLE_LOGGED(glRotated);
  VANTLE_LOGGED(glRotatef);
  VANTLE_LOGGED(glScaled);
  VANTLE_LOGGED(glScalef);
  VANTLE_LOGGED(glScissor);
  VANTLE_LOGGED(glShaderSource);
  VANTLE_LOGGED(glStencilFunc);
  VANTLE_LOGGED(glStencilOp);
  VANTLE_LOGGED(glTexEnvi);
  VANTLE_LOGGED(glTexImage1D);
  VANTLE_LOGGED(glTexImage2D);
  VANTLE_LOGGED(glTexParameterf);
  VANTLE_LOGGED(glTexParameteri);
  VANTLE_LOGGED(glTexSubImage1D);
  VANTLE_LOGGED(glTexSubImage2D);
  VANTLE_LOGGED(glTranslated);
  VANTLE_LOGGED(glTranslatef);
  VANTLE_LOGGED(glUniform1f);
  VANTLE_LOGGED(glUniform1fv);
  VANTLE_LOGGED(glUniform1i);
  VANTLE_LOGGED(glUniform1iv);
  VANTLE_LOGGED(glUniform2f);
  VANTLE_LOGGED(glUniform2fv);
  VANTLE_LOGGED(glUniform2i);
  VANTLE_LOGGED(glUniform2iv);
  VANTLE_LOGGED(glUniform3f);
  VANTLE_LOGGED(glUniform3fv);
  VANTLE_LOGGED(glUniform3i);
  VANTLE_LOGGED(glUniform3iv);
  VANTLE_LOGGED(glUniform4f);
  VANTLE_LOGGED(glUniform4fv);
  VANTLE_LOGGED(glUniform4i);
  VANTLE_LOGGED(glUniform4iv);
  VANTLE_LOGGED(glUniformMatrix4fv);
  VANTLE_LOGGED(glUseProgram);
  VANTLE_LOGGED(glValidateProgram);
  VANTLE_LOGGED(glVertexAttribPointer);
  VANTLE_LOGGED(glViewport);
}

}  // namespace

bool openGLLogRequested() {
  const auto& argv = G().argv;
  return std::find(argv.begin(), argv.end(), "--opengl-log") != argv.end() || G().loadArgs().has("opengl-log");
}

void startOpenGLLogIfRequested() {
  static bool decided = false;
  if (decided) return;
  // The driver's entry points are known once the video subsystem has loaded it.
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GL_GetCurrentContext()) return;
  // Set before the request is checked, so a run without the argument, or one whose file can't be
  // opened, settles the matter once and isn't tried again with every new shader.
  decided = true;
  if (!openGLLogRequested()) return;
  // Append mode keeps the lines of earlier runs.
  log_file = std::fopen("OpenGL.log", "a");
  if (!log_file) {
    G().error("Could not open OpenGL.log in the working folder for writing");
    return;
  }
  installAll();
  G().log("FULL OPENGL LOGGING");
}

}  // namespace vantle
