// The benchmark's floor, measured in the benchmark's own process: one entry inflated through the project's ZIP
// reader in 1 MiB pieces and its line ends counted. Built on demand by bench/run.py, never installed.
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

// inflate_floor(feed, name) -> (seconds, line ends, bytes)
PyObject* inflate_floor(PyObject*, PyObject* args) {
  Py_buffer feed;
  const char* name = nullptr;
  if (!PyArg_ParseTuple(args, "y*s", &feed, &name)) return nullptr;
  std::string error;
  double seconds = 0;
  unsigned long long lines = 0, bytes = 0;
  {
    const std::string_view data(static_cast<const char*>(feed.buf), static_cast<std::size_t>(feed.len));
    const auto start = std::chrono::steady_clock::now();
    auto opened = ZipArchive::open(data);
    if (auto* text = std::get_if<std::string>(&opened)) {
      error = *text;
    } else {
      const ZipArchive& archive = std::get<ZipArchive>(opened);
      auto index = archive.find(name);
      if (!index) {
        error = std::string("no entry ") + name;
      } else {
        auto reader = archive.open_entry(*index);
        if (auto* text = std::get_if<std::string>(&reader)) {
          error = *text;
        } else {
          std::vector<char> buffer(1 << 20);
          for (;;) {
            auto got = std::get<ZipEntryReader>(reader).read(buffer.data(), buffer.size());
            if (got.error) {
              error = *got.error;
              break;
            }
            if (got.count == 0) break;
            bytes += got.count;
            const char* p = buffer.data();
            const char* end = p + got.count;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
              ++lines;
              ++p;
            }
          }
        }
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  PyBuffer_Release(&feed);
  if (!error.empty()) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
  }
  return Py_BuildValue("(dKK)", seconds, lines, bytes);
}

PyMethodDef g_methods[] = {
    {"inflate_floor", inflate_floor, METH_VARARGS, "inflate_floor(feed, name) -> (seconds, line ends, bytes)"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "quellard_bench", "", -1, g_methods, nullptr, nullptr, nullptr,
                        nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_quellard_bench(void) { return PyModule_Create(&g_module); }
