// The benchmark's floors, measured in the benchmark's own process through the project's ZIP reader (zlib, 1 MiB
// pieces, one thread): stop_times.txt inflated with its line ends counted, and every entry of the archive inflated.
// Built on demand by bench/run.py, never installed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "k1_parse/zip_reader.hpp"

namespace {

using quellard::k1::ZipArchive;
using quellard::k1::ZipEntryReader;

struct Inflated {
  unsigned long long lines = 0, bytes = 0;
  std::string error;
};

// Inflates one entry into `buffer` piece by piece; counts line ends only when asked, so that the archive floor
// is the codec alone.
void inflate_entry(const ZipArchive& archive, std::size_t index, bool count_lines, std::vector<char>& buffer,
                   Inflated& out) {
  auto reader = archive.open_entry(index);
  if (auto* text = std::get_if<std::string>(&reader)) {
    out.error = *text;
    return;
  }
  for (;;) {
    auto got = std::get<ZipEntryReader>(reader).read(buffer.data(), buffer.size());
    if (got.error) {
      out.error = *got.error;
      return;
    }
    if (got.count == 0) return;
    out.bytes += got.count;
    if (!count_lines) continue;
    const char* p = buffer.data();
    const char* end = p + got.count;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++out.lines;
      ++p;
    }
  }
}

// floor(feed, name or None) -> (seconds, line ends, bytes): the named entry with its line ends, or every entry.
PyObject* measure_floor(PyObject* args, bool whole_archive) {
  Py_buffer feed;
  const char* name = nullptr;
  if (whole_archive ? !PyArg_ParseTuple(args, "y*", &feed) : !PyArg_ParseTuple(args, "y*s", &feed, &name)) {
    return nullptr;
  }
  Inflated out;
  double seconds = 0;
  {
    const std::string_view data(static_cast<const char*>(feed.buf), static_cast<std::size_t>(feed.len));
    const auto start = std::chrono::steady_clock::now();
    auto opened = ZipArchive::open(data);
    if (auto* text = std::get_if<std::string>(&opened)) {
      out.error = *text;
    } else {
      const ZipArchive& archive = std::get<ZipArchive>(opened);
      std::vector<char> buffer(1 << 20);
      if (whole_archive) {
        for (std::size_t i = 0; i < archive.size() && out.error.empty(); ++i) {
          inflate_entry(archive, i, false, buffer, out);
        }
      } else if (auto index = archive.find(name)) {
        inflate_entry(archive, *index, true, buffer, out);
      } else {
        out.error = std::string("no entry ") + name;
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  PyBuffer_Release(&feed);
  if (!out.error.empty()) {
    PyErr_SetString(PyExc_ValueError, out.error.c_str());
    return nullptr;
  }
  return Py_BuildValue("(dKK)", seconds, out.lines, out.bytes);
}

PyObject* inflate_floor(PyObject*, PyObject* args) { return measure_floor(args, false); }
PyObject* archive_floor(PyObject*, PyObject* args) { return measure_floor(args, true); }

PyMethodDef g_methods[] = {
    {"inflate_floor", inflate_floor, METH_VARARGS, "inflate_floor(feed, name) -> (seconds, line ends, bytes)"},
    {"archive_floor", archive_floor, METH_VARARGS, "archive_floor(feed) -> (seconds, 0, bytes of every entry)"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quellard_bench", "", -1, g_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_quellard_bench(void) { return PyModule_Create(&g_module); }
