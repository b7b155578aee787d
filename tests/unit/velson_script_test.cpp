// The VelSON functions as scripts see them on the vantle module.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>

#include "support/capture.h"

namespace py = pybind11;

namespace vantle {
namespace {

using test::captureStdout;
using test::readFile;
using test::TempDir;

// Runs a script with `vantle` imported and `tmp` set to a fresh folder;
// failures of its asserts come back as the exception text.
std::string runScript(const std::string& code, const TempDir& dir) {
  // The dict serves as the script's globals and, with no locals given, as its locals too, so
  // functions and lambdas in a script can reach vantle and tmp. A new one per run keeps names from
  // passing between scripts. The Python interpreter must already be running here.
  py::dict scope;
  scope["vantle"] = py::module_::import("vantle");
  scope["tmp"] = dir.path();
  try {
    py::exec(code, scope);
  } catch (const py::error_already_set& e) {
    return e.what();
  }
  return "";
}

TEST(VelsonScript, ReadsGiveScriptValues) {
  TempDir dir;
  dir.write("d.velson", "_title \"Demo\"\n12 b\"aGk=\"\nl[\n1\n2.5\nNone\n]\nm{\n}\n");
  // The raw literal leaves \n for Python to turn into a line break. Python holds 1 == 1.0 == True,
  // so comparing dicts cannot tell these apart, which is why the types of f and a are checked
  // separately. aGk= is base64 for hi.
  EXPECT_EQ(runScript(R"(
d = vantle.readDataString('a 1\n10 "ten"\nb b"aGk="\nf 0.5\nl[\nTrue\n]')
assert d == {'a': 1, 10: 'ten', 'b': b'hi', 'f': 0.5, 'l': [True]}, d
assert type(d['f']) is float and type(d['a']) is int
f = vantle.readDataFile(tmp + '/d.velson')
assert f == {'_title': 'Demo', 12: b'hi', 'l': [1, 2.5, None], 'm': {}}, f
import pathlib
assert vantle.readDataFile(pathlib.Path(tmp) / 'd.velson') == f
assert vantle.readDataFileMeta(tmp + '/d.velson') == {'_title': 'Demo'}
assert vantle.readDataStringMeta('_a 1\nb 2') == {'_a': 1}
assert vantle.readDataString('_a 1\nb 2', ['meta-only']) == {'_a': 1}
assert vantle.readDataString('_a 1\nb 2', options=('meta-only',)) == {'_a': 1}
)", dir), "");
}

TEST(VelsonScript, ReadFailuresRaiseWithTheReadersMessage) {
  TempDir dir;
  std::string result;
  // The reader reports the bad number on stdout, so the script runs inside the capture. The
  // AssertionError for a missing error is not a ValueError, so it passes the except clauses and
  // ends up in result.
  std::string out = captureStdout([&] {
    result = runScript(R"(
try:
    vantle.readDataString('a 1\nb 5L')
    raise AssertionError('no error')
except vantle.VelsonReadError as e:
    assert isinstance(e, ValueError)
    assert str(e) == 'Error reading data file <string>, lines returned after finished read!', str(e)
try:
    vantle.readDataString('')
    raise AssertionError('no error')
except ValueError as e:
    assert str(e) == 'Error reading data file <string>: Could not read data line 0!\n\n', repr(str(e))
try:
    vantle.readDataFile(tmp + '/absent.velson')
    raise AssertionError('no error')
except FileNotFoundError as e:
    assert e.filename == tmp + '/absent.velson'
)", dir);
  });
  EXPECT_EQ(result, "");
  // Lines count from 0, so the second line, b 5L, is @ 1.
  EXPECT_NE(out.find("Cound't read value \"5L\" as an int @ 1"), std::string::npos) << out;
}

TEST(VelsonScript, WritesTakeScriptValues) {
  TempDir dir;
  // Without a path, or with None, writeDataFile returns the text; with one it writes the file and
  // returns None. The set is sorted before comparing because its order is not fixed. True as a key
  // is written as 1.
  EXPECT_EQ(runScript(R"(
data = {'b': 2, 'a': [1, 'x'], 10: True}
assert vantle.writeDataString(data) == '10 True\na[\n\t1\n\t"x"\n]\nb 2'
assert vantle.writeDataFile(data) == vantle.writeDataString(data)
assert vantle.writeDataFile(data, None, ['allow-int-keys']) == vantle.writeDataString(data)
assert vantle.writeDataFile(data, tmp + '/out.velson') is None
assert vantle.readDataFile(tmp + '/out.velson') == data
# Sets and tuples come back as lists; bytearrays as bytes.
text = vantle.writeDataString({'s': {3, 1, 2}, 't': (1.0, (2, 'y')), 'ba': bytearray(b'\x00\x01')})
back = vantle.readDataString(text)
assert sorted(back['s']) == [1, 2, 3] and back['t'] == [1.0, [2, 'y']] and back['ba'] == b'\x00\x01', back
assert vantle.writeDataString({b'k\x00': 1, True: 2}) == "1 2\nb'k\\x00' 1"
)", dir), "");
  // The file holds the same text as the string form, with no final line break.
  EXPECT_EQ(readFile(dir / "out.velson"), "10 True\na[\n\t1\n\t\"x\"\n]\nb 2");
}

TEST(VelsonScript, WriteFailuresRaiseTypeErrors) {
  TempDir dir;
  dir.write("keep.velson", "a 1");
  std::string result;
  std::string out = captureStdout([&] {
    // The helper catches just the expected kind, so another exception type reaches result. For
    // nested data the message names the nearest place, list item, not the outer key k. 2**70 does
    // not fit a 64-bit whole number and is refused, not cut down.
    result = runScript(R"(
def fails(call, message, kind=TypeError):
    try:
        call()
    except kind as e:
        assert str(e) == message, (str(e), message)
        return
    raise AssertionError('no error: ' + message)

fails(lambda: vantle.writeDataFile('out.velson', {'a': 1}),
      'Arguments for writeDataFile are the wrong way around!')
fails(lambda: vantle.writeDataFile([1, 2], tmp + '/keep.velson'),
      'writeDataDictItem requires a dict. Received: list', vantle.VelsonTypeError)
fails(lambda: vantle.writeDataString({'k': object()}), 'VelSON Unwriteable type for k: object')
fails(lambda: vantle.writeDataString({'k': {'inner': [1, object()]}}),
      'VelSON Unwriteable type for list item: object')
fails(lambda: vantle.writeDataString({1.5: 1}),
      'Save data keys can only be non-unicode strings! Please pass a dict instead. Received: float : 1.5')
fails(lambda: vantle.writeDataString({'big': 2**70}),
      'VelSON whole number out of range for big: 1180591620717411303424')
try:
    vantle.writeDataFile({'a': 1}, tmp + '/no/such/dir.velson')
    raise AssertionError('no error')
except FileNotFoundError:
    pass
)", dir);
  });
  EXPECT_EQ(result, "");
  EXPECT_NE(out.find("Write attempt failed!"), std::string::npos) << out;
  EXPECT_NE(out.find("[1, 2]"), std::string::npos) << out;
  // The failed write did not touch the file.
  EXPECT_EQ(readFile(dir / "keep.velson"), "a 1");
}

TEST(VelsonScript, DebugOptionReachesTheReader) {
  TempDir dir;
  std::string result;
  std::string out = captureStdout([&] { result = runScript("vantle.readDataString('a 1', ['debug'])", dir); });
  EXPECT_EQ(result, "");
  EXPECT_NE(out.find("reading <string> ..."), std::string::npos) << out;
  // The single line has index 0, so the top level ends at 1, and None stands where a closer would
  // be named.
  EXPECT_NE(out.find("readDataDictItem end None @ 1"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantle
