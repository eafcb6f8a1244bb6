// The module's one boundary with Python: argument binding and conversion, language choice, the envelope.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/beside_thread.hpp"
#include "core/block_cache.hpp"
#include "core/free_now.hpp"
#include "core/notice_sink.hpp"
#include "core/stage_timer.hpp"
#include "core/text_pieces.hpp"
#include "core/config.hpp"
#include "core/config_help.hpp"
#include "core/worker_pool.hpp"
#include "driver/pipeline.hpp"
#include "i18n/catalog.hpp"
#include "i18n/config_problems.hpp"
#include "k7_reporting/json_writer.hpp"

namespace {

using namespace quellard;

constexpr const char* kVersion = "0.16.0";
constexpr const char* kParamNames[5] = {"feed", "today", "config_json", "include_name_index", "lang"};

// Created once per process; derives from BaseException so `except Exception` does not swallow it.
PyObject* g_panic_type = nullptr;
// The panic for running out of memory and its text, made at import: raising it then needs no memory, which a
// call that ran out may not have, so that the caller never sees MemoryError instead.
constexpr const char* kOutOfMemory = "out of memory";
PyObject* g_out_of_memory_text = nullptr;
PyObject* g_out_of_memory = nullptr;

struct InternedNames {
  PyObject* name = nullptr;
  PyObject* module = nullptr;
  PyObject* qualname = nullptr;
  PyObject* bool_ = nullptr;
  PyObject* all = nullptr;
  PyObject* add_note = nullptr;
};
InternedNames g_names;

bool intern_names() {
  if (g_names.add_note) return true;
  g_names.name = PyUnicode_InternFromString("__name__");
  g_names.module = PyUnicode_InternFromString("__module__");
  g_names.qualname = PyUnicode_InternFromString("__qualname__");
  g_names.bool_ = PyUnicode_InternFromString("__bool__");
  g_names.all = PyUnicode_InternFromString("__all__");
  g_names.add_note = PyUnicode_InternFromString("add_note");
  return g_names.name && g_names.module && g_names.qualname && g_names.bool_ && g_names.all && g_names.add_note;
}

void raise_panic(const char* text) {
  if (!g_panic_type) {
    Py_FatalError("uncaught panic at ffi boundary");
  }
  if (text && g_out_of_memory && std::strcmp(text, kOutOfMemory) == 0) {
    PyObject* fresh = PyObject_CallFunctionObjArgs(g_panic_type, g_out_of_memory_text, nullptr);
    if (fresh) {
      PyErr_SetObject(g_panic_type, fresh);
      Py_DECREF(fresh);
      return;
    }
    PyErr_Clear();
    // The spare carries nothing of an earlier raise.
    PyException_SetTraceback(g_out_of_memory, Py_None);
    PyException_SetContext(g_out_of_memory, nullptr);
    PyException_SetCause(g_out_of_memory, nullptr);
    PyErr_SetObject(g_panic_type, g_out_of_memory);
    return;
  }
  PyErr_SetString(g_panic_type, text && *text ? text : "internal failure in quellard");
}

// Attaches "while processing '<name>'" to the pending exception, if it can.
void add_processing_note(const char* param) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value) {
    PyObject* note = PyUnicode_FromFormat("while processing '%s'", param);
    if (note) {
      PyObject* r = PyObject_CallMethodObjArgs(value, g_names.add_note, note, nullptr);
      Py_XDECREF(r);
      Py_DECREF(note);
      if (!r) PyErr_Clear();
    } else {
      PyErr_Clear();
    }
  }
  PyErr_Restore(type, value, tb);
}

void raise_wrong_type(PyObject* obj, const char* target) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
    return;
  }
  PyObject* qualname = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), g_names.qualname);
  if (qualname && PyUnicode_Check(qualname)) {
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname, target);
  } else {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'<failed to extract type name>' object is not an instance of '%s'", target);
  }
  Py_XDECREF(qualname);
}

bool convert_feed(PyObject* obj, std::string_view& out) {
  if (!PyBytes_Check(obj)) {
    raise_wrong_type(obj, "bytes");
    return false;
  }
  out = std::string_view(PyBytes_AsString(obj), static_cast<std::size_t>(PyBytes_Size(obj)));
  return true;
}

bool convert_today(PyObject* obj, std::uint32_t& out) {
  PyObject* index = PyLong_Check(obj) ? (Py_INCREF(obj), obj) : PyNumber_Index(obj);
  if (!index) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  if (v > 0xFFFFFFFFull) {
    PyErr_SetString(PyExc_OverflowError, "number too large to fit in target type");
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool convert_text(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    raise_wrong_type(obj, "str");
    return false;
  }
  PyObject* utf8 = PyUnicode_AsUTF8String(obj);
  if (!utf8) return false;
  out.assign(PyBytes_AsString(utf8), static_cast<std::size_t>(PyBytes_Size(utf8)));
  Py_DECREF(utf8);
  return true;
}

// True when `obj` is numpy's boolean scalar, recognised without importing numpy.
bool is_numpy_bool(PyObject* obj) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyObject* module = PyObject_GetAttr(type, g_names.module);
  if (!module) {
    PyErr_Clear();
    return false;
  }
  bool from_numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_DECREF(module);
  if (!from_numpy) return false;
  PyObject* name = PyObject_GetAttr(type, g_names.name);
  if (!name) {
    PyErr_Clear();
    return false;
  }
  bool ok = PyUnicode_Check(name) && (PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
                                      PyUnicode_CompareWithASCIIString(name, "bool") == 0);
  Py_DECREF(name);
  return ok;
}

bool convert_bool(PyObject* obj, bool& out) {
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (!is_numpy_bool(obj)) {
    raise_wrong_type(obj, "bool");
    return false;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyObject* fn = PyObject_GetAttr(type, g_names.bool_);
  if (!fn) {
    PyErr_Clear();
    PyObject* type_text = PyObject_Str(type);
    if (type_text) {
      PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", type_text);
      Py_DECREF(type_text);
    }
    return false;
  }
  PyObject* result = PyObject_CallFunctionObjArgs(fn, obj, nullptr);
  Py_DECREF(fn);
  if (!result) return false;
  if (!PyBool_Check(result)) {
    raise_wrong_type(result, "bool");
    Py_DECREF(result);
    return false;
  }
  out = result == Py_True;
  Py_DECREF(result);
  return true;
}

// Binds positional and keyword arguments to the five parameters; false with TypeError set on failure.
bool bind_arguments(PyObject* args, PyObject* kwargs, PyObject* (&bound)[5]) {
  Py_ssize_t nargs = PyTuple_Size(args);
  if (nargs > 5) {
    PyErr_Format(PyExc_TypeError, "validate() takes from 2 to 5 positional arguments but %zd were given", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = PyTuple_GetItem(args, i);
  if (kwargs && PyDict_Size(kwargs) > 0) {
    // Unknown names are reported before duplicates.
    int slots[64];
    Py_ssize_t count = 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      int slot = -1;
      if (PyUnicode_Check(key)) {
        for (int p = 0; p < 5; ++p) {
          if (PyUnicode_CompareWithASCIIString(key, kParamNames[p]) == 0) {
            slot = p;
            break;
          }
        }
      }
      if (slot < 0) {
        PyObject* text = PyObject_Str(key);
        if (text) {
          PyErr_Format(PyExc_TypeError, "validate() got an unexpected keyword argument '%U'", text);
          Py_DECREF(text);
        }
        return false;
      }
      if (count < 64) slots[count] = slot;
      ++count;
    }
    pos = 0;
    Py_ssize_t k = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      int slot = slots[k++];
      if (bound[slot]) {
        PyErr_Format(PyExc_TypeError, "validate() got multiple values for argument '%s'", kParamNames[slot]);
        return false;
      }
      bound[slot] = value;
    }
  }
  if (!bound[0] && !bound[1]) {
    PyErr_SetString(PyExc_TypeError, "validate() missing 2 required positional arguments: 'feed' and 'today'");
    return false;
  }
  if (!bound[0] || !bound[1]) {
    PyErr_Format(PyExc_TypeError, "validate() missing 1 required positional argument: '%s'",
                 bound[0] ? "today" : "feed");
    return false;
  }
  return true;
}

// The text may quote the caller's input, U+0000 included, so it is passed with its length.
void raise_value_error(const std::string& text) {
  if (PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")) {
    PyErr_SetObject(PyExc_ValueError, value);
    Py_DECREF(value);
  }
}

std::optional<i18n::Lang> choose_language(const std::string& lang) {
  if (lang == "tr") return i18n::Lang::Tr;
  if (lang == "en") return i18n::Lang::En;
  if (lang == "ja") return i18n::Lang::Ja;
  if (lang == "fr") return i18n::Lang::Fr;
  return std::nullopt;
}

#ifdef __GLIBC__
// Makes room on the caller's heap, its pages faulted in, where the interpreter then makes the str of a long text. A
// str of a megabyte or more is otherwise mapped on its own and its pages faulted in one by one as the decoder writes
// them, most of the time the str took; the room is kept across calls, so that a process validating feed after feed
// faults its pages in once. Blocks under the mapping threshold are carved end to end from the heap (from its free
// blocks, then its top): freed, they make one free block, where malloc looks before it maps. The block after them,
// the fence, stays taken, so that they are not freed into the top, which would give them back, nor is the str once
// the caller lets go of it: the next call finds the room there. Where the blocks do not lie end to end (the caller's
// own malloc settings, or its own use of the room) the str is made as before.
class StrRoom {
 public:
  static constexpr std::size_t kPiece = (std::size_t{1} << 20) - (std::size_t{64} << 10);
  static constexpr std::size_t kMostPieces = 40;

  // Room for `bytes` on the heap of the calling thread, up to kMostPieces pieces, if it can be had. Pieces taken
  // from free blocks too short for the room (the holes about the strs a caller holds) are set aside until the
  // room is made, and the room is sought after them.
  void make(std::size_t bytes) {
    const std::lock_guard lock(m_);
    const std::size_t count = std::min(kMostPieces, (bytes + kPiece - 1) / kPiece);
    std::array<char*, kMostPieces> piece{};
    std::array<char*, kMostPieces> aside{};
    std::size_t made = 0;
    std::size_t set_aside = 0;
    while (made < count) {
      char* next = static_cast<char*>(std::malloc(kPiece));
      if (next == nullptr) break;
      if (made > 0 && !follows(piece[made - 1], next)) {
        if (set_aside + made > aside.size()) {
          std::free(next);
          break;
        }
        for (std::size_t i = 0; i < made; ++i) aside[set_aside++] = piece[i];
        made = 0;
      }
      piece[made++] = next;
    }
    last_in_room_ = made == count && fence_after(piece[count - 1]);
    if (last_in_room_) {
      fault_in(std::span<char* const>(piece.data(), count));
      heap_room_bytes().store(count * kPiece, std::memory_order_relaxed);
    }
    while (made > 0) std::free(piece[--made]);
    while (set_aside > 0) std::free(aside[--set_aside]);
  }

 private:
  // Whether `next` is the block right after `block`: no more than a block's header lies between them.
  static bool follows(char* block, const char* next) {
    const char* end = block + malloc_usable_size(block);
    return next >= end && next - end <= 64;
  }

  // Whether `fence` keeps the block `last` off the top of its heap: taken, after it and close enough to lie in the
  // same heap (a thread's heap other than the first is aligned to 64 MiB). The free bytes between them are the
  // room's too.
  static bool fenced_by(char* last, const char* fence) {
    constexpr std::uintptr_t kHeapAlign = std::uintptr_t{64} << 20;
    const char* end = last + malloc_usable_size(last);
    return fence >= end && static_cast<std::size_t>(fence - end) < 2 * kPiece &&
           reinterpret_cast<std::uintptr_t>(end - 1) / kHeapAlign ==
               reinterpret_cast<std::uintptr_t>(fence) / kHeapAlign;
  }

  // Whether a fence keeps `last` off the top, one there now or a new one. Two rooms keep theirs: a caller that holds
  // its str while it validates the next feed has the next str made in the other room, and a room whose fence went
  // was given back once its str was freed into the top, to be faulted in anew a call later. The room of the last
  // str taken again shows that the caller let go of that str: the other room's fence goes, so that it is not kept
  // for nothing. A new fence leaves a piece of slack before it: what the call's own blocks take of a room, or give
  // back of the holes before it, moves the room by less than that.
  bool fence_after(char* last) {
    if (fences_[0] != nullptr && fenced_by(last, fences_[0])) {
      if (last_in_room_) std::free(std::exchange(fences_[1], nullptr));
      return true;
    }
    if (fences_[1] != nullptr && fenced_by(last, fences_[1])) {
      std::swap(fences_[0], fences_[1]);
      return true;
    }
    char* slack = static_cast<char*>(std::malloc(kPiece));
    char* fence = slack != nullptr && follows(last, slack) ? static_cast<char*>(std::malloc(kPiece)) : nullptr;
    const bool fenced = fence != nullptr && follows(slack, fence);
    std::free(slack);
    if (!fenced) {
      std::free(fence);
      return false;
    }
    std::free(fences_[1]);
    fences_[1] = std::exchange(fences_[0], fence);
    return true;
  }

  // A lane of neighbouring pieces a thread: threads faulting in neighbouring pages at once queue on the lock of
  // their page table. Only the pieces' own bytes are written, never the headers between them.
  static void fault_in(std::span<char* const> pieces) {
    constexpr std::size_t kPage = 4096;
    const std::size_t lanes = std::min(pool_worker_count(), pieces.size());
    run_on_pool(lanes, [&](std::size_t lane) {
      for (std::size_t i = pieces.size() * lane / lanes; i < pieces.size() * (lane + 1) / lanes; ++i) {
        volatile char* const from = pieces[i];
        const std::size_t size = malloc_usable_size(pieces[i]);
        for (std::size_t at = 0; at < size; at += kPage) from[at] = 0;
      }
    });
  }

  std::mutex m_;
  // The fence of the room taken last, then of the one before it; whether the last str was made in a room.
  std::array<char*, 2> fences_{};
  bool last_in_room_ = false;
};

StrRoom g_str_room;
#endif

// The size from which malloc maps a block on its own (set at import, unless the caller's environment sets it): the
// block cache takes the blocks so mapped.
constexpr std::size_t kMappedFrom = BlockCache::kCachedFrom;

// The bytes the interpreter's decoder allocates for the str of a text of `size` bytes, if the heap should hold
// them: only for a text whose str would be mapped on its own, and no more than the heaps keep between calls. Each
// str it moves to is as long as the text; the one before is freed once copied. A text under a mebibyte has a str
// mapped on its own too when its characters take two or four bytes each.
std::size_t room_for_the_str(std::size_t size, const TextWidths& widths) {
  const std::size_t widest = widths.astral != TextWidths::kNone ? 4 : widths.wide != TextWidths::kNone ? 2 : 1;
  if (size * widest < kMappedFrom) return 0;
  std::size_t per_byte = 1;
  if (widths.latin1 < std::min(widths.wide, widths.astral)) per_byte += 1;
  if (widths.wide < widths.astral) per_byte += 2;
  if (widths.astral != TextWidths::kNone) per_byte += 4;
  const std::size_t room = size * per_byte + 4 * 4096;
  return room <= std::size_t{32} << 20 ? room : 0;
}

// The longest text whose str is made from its UTF-16, held beside the text while it is converted.
constexpr std::size_t kMostFromUtf16 = std::size_t{16} << 20;

// Whether the str of a text is made from its UTF-16 (see bmp_units_of): its characters go past U+00FF but not
// U+FFFF, and the first past U+00FF comes early. From there on the interpreter decodes UTF-8 a character at a time
// and UTF-16 several at a time, two to three times as fast; before it, ASCII goes in wide steps from UTF-8 only.
bool str_from_utf16(std::size_t size, const TextWidths& widths) {
  return widths.wide != TextWidths::kNone && widths.astral == TextWidths::kNone && widths.wide < size / 4 &&
         size <= kMostFromUtf16;
}

// One str of the pieces' text. The interpreter's stable interface writes no str in place, so the pieces are copied
// side by side on the pool into one buffer, each let go once copied, and the interpreter decodes that buffer: the
// text is whole at most twice, as bytes and as the str. A text of wide characters is converted to UTF-16 instead,
// if it is best (see str_from_utf16). The str of a long text is made in room on the heap when `roomy` (see
// StrRoom); its widths are found first. `before_str` runs just before the buffer is allocated. Null with no
// exception set when the text is not valid UTF-8, with MemoryError set when no buffer or str can be had.
PyObject* text_from_pieces(std::vector<std::string>& pieces, const std::function<void()>& before_str, bool roomy) {
  if (before_str) before_str();
  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  roomy = roomy && total >= kMappedFrom / 4;
  auto make_room = [roomy](std::size_t size, const TextWidths& widths) {
#ifdef __GLIBC__
    if (const std::size_t wanted = roomy ? room_for_the_str(size, widths) : 0) g_str_room.make(wanted);
#else
    (void)roomy, (void)size, (void)widths;
#endif
  };
  auto decode = [&](const char* bytes, std::size_t size, const TextWidths& widths) -> PyObject* {
    make_room(size, widths);
    PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), nullptr);
    if (!text && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyErr_Clear();
    return text;
  };
  const bool one = pieces.size() == 1;
  if (one && !roomy) return decode(pieces[0].data(), pieces[0].size(), TextWidths{});
  std::vector<std::atomic<std::size_t>> left(pieces.size());
  const std::vector<TextChunk> chunks = chunks_of(pieces, std::size_t{1} << 20, left);
  // The chunks of the text's first quarter are measured first: where it holds no wide character the str is decoded
  // from UTF-8, and the others are measured as they are joined.
  std::vector<TextWidths> widths(chunks.size());
  std::size_t measured = 0;
  const auto measure = [&](std::size_t to) {
    run_in_lanes(to - measured, [&, from = measured](std::size_t j) {
      const TextChunk& c = chunks[from + j];
      widths[from + j] = widths_of(pieces[c.piece].data() + c.from, c.size);
    });
    measured = to;
  };
  const auto all_measured = [&] {
    TextWidths all;
    for (std::size_t k = 0; k < measured; ++k) all.add(widths[k], chunks[k].at);
    return all;
  };
  if (roomy) {
    measure(static_cast<std::size_t>(
        std::partition_point(chunks.begin(), chunks.end(), [&](const TextChunk& c) { return c.at < total / 4; }) -
        chunks.begin()));
  }
  if (roomy && str_from_utf16(total, all_measured()) &&
      std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return ends_whole(piece); })) {
    measure(chunks.size());
    const TextWidths all = all_measured();
    std::unique_ptr<std::uint16_t[]> units;
    if (str_from_utf16(total, all)) units.reset(new (std::nothrow) std::uint16_t[total - all.continuing + 1]);
    if (units) {
      if (!bmp_units_of(pieces, chunks, left, widths, units.get())) return nullptr;
      make_room(total, all);
      int order = std::endian::native == std::endian::little ? -1 : 1;
      PyObject* str = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.get()),
                                            static_cast<Py_ssize_t>(2 * (total - all.continuing)), nullptr, &order);
      if (!str && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyErr_Clear();
      return str;
    }
  }
  std::unique_ptr<char[]> joined;
  if (!one) {
    joined.reset(new (std::nothrow) char[std::max<std::size_t>(total, 1)]);
    if (!joined) return PyErr_NoMemory();
  }
  run_in_lanes(chunks.size(), [&](std::size_t k) {
    const TextChunk& c = chunks[k];
    const char* from = pieces[c.piece].data() + c.from;
    if (roomy && k >= measured) widths[k] = widths_of(from, c.size);
    if (one) return;
    std::memcpy(joined.get() + c.at, from, c.size);
    if (left[c.piece].fetch_sub(1, std::memory_order_acq_rel) == 1) std::string().swap(pieces[c.piece]);
  });
  measured = roomy ? chunks.size() : 0;
  const TextWidths all = all_measured();
  if (one) return decode(pieces[0].data(), pieces[0].size(), all);
  return decode(joined.get(), total, all);
}

// What a call built: its working data and its report, with the threads that free them while the text is written.
// The threads are members last, so that they are joined before what they free goes.
struct CallData {
  RunLeftovers leftovers;
  std::variant<ValidationReport, FatalError> result;
  // Whether the writing is over, and of a long notice list let go by the jobs, the notices not yet let go (see
  // let_go_as_written).
  std::atomic<bool> written{false};
  std::atomic<std::size_t> notices_left{0};
  // Of a long list let go beside the writing (see let_go_written_slices): the list, the blocks most notices hold
  // (the message, its arguments, the entity and value it quotes) moved out of each once written, each written
  // slice's length at its first notice, a count bumped as a slice is written or the writing ends, which the threads
  // that let go wait on, the first notice not yet claimed, and the threads letting go of a claimed slice.
  std::span<Notice> to_let_go;
  struct WrittenBlocks {
    std::string message;
    MessageArgs args;
    NoticeText entity_id, scope_key, observed_value;
  };
  // The blocks moved out of each written slice, in a list of its own made by the job that writes the slice and
  // destroyed by the thread that frees them, kept at the place of the slice's first notice. The places are not made
  // up front (made whole for every notice, room for the blocks held the writing up for milliseconds), and a list
  // freed comes back to the heap of the job that made it, for the slices it writes next. Every list made is
  // destroyed before the places are freed.
  class BlocksRoom {
   public:
    BlocksRoom() = default;
    BlocksRoom(const BlocksRoom&) = delete;
    BlocksRoom& operator=(const BlocksRoom&) = delete;
    ~BlocksRoom() { free(); }
    void make(std::size_t size) {
      room_ = std::allocator<Slice>().allocate(size);
      size_ = size;
    }
    bool empty() const { return room_ == nullptr; }
    // Moves the blocks of the slice whose first notice is at `k` into its list.
    void take(std::size_t k, std::span<Notice> slice) {
      Slice& blocks = *std::construct_at(room_ + k);
      blocks.reserve(slice.size());
      for (Notice& n : slice) {
        blocks.push_back({.message = std::move(n.message),
                          .args = std::move(n.message_args),
                          .entity_id = std::move(n.entity_id),
                          .scope_key = std::move(n.scope_key),
                          .observed_value = std::move(n.observed_value)});
      }
    }
    // Frees the blocks of the slice whose first notice is at `k`.
    void destroy(std::size_t k) { std::destroy_at(room_ + k); }
    void free() {
      if (room_) std::allocator<Slice>().deallocate(room_, size_);
      room_ = nullptr;
      size_ = 0;
    }

   private:
    using Slice = std::vector<WrittenBlocks>;
    Slice* room_ = nullptr;
    std::size_t size_ = 0;
  };
  BlocksRoom written_blocks;
  std::unique_ptr<std::atomic<std::uint32_t>[]> written_runs;
  std::atomic<std::uint64_t> slices_written{0};
  std::atomic<std::size_t> next_to_let_go{0};
  std::atomic<int> letting_go{0};
  // The next of the leftovers' parts to free.
  std::atomic<std::size_t> next_part{0};
  std::optional<BesideThread> freeing;
  std::optional<BesideThread> freeing_too;
  std::optional<BesideThread> releasing;
};

void let_go_written_slices(CallData& call);

// Frees the leftovers' parts not yet claimed, one at a time, then helps let go of the notices.
void free_leftover_parts(CallData& call) {
  std::vector<std::shared_ptr<void>>& parts = call.leftovers.held;
  for (std::size_t k; (k = call.next_part.fetch_add(1, std::memory_order_relaxed)) < parts.size();) parts[k].reset();
  let_go_written_slices(call);
}

// A call's data is let go on a thread that outlives the call, so that the caller has its text without waiting
// for tens of megabytes to be freed. The next call, and the interpreter's exit, first wait for that thread: two
// calls' data are never held at once.
struct Teardown {
  std::mutex lock;
  std::condition_variable done;
  bool running = false;
};

Teardown& teardown() {
  static Teardown* t = new Teardown();  // never destroyed: its thread may still signal it at exit
  return *t;
}

void wait_for_teardown() {
  Teardown& t = teardown();
  std::unique_lock<std::mutex> g(t.lock);
  t.done.wait(g, [&] { return !t.running; });
}

// A forked child has no teardown thread, whatever the parent was doing.
void forget_teardown_after_fork() {
  Teardown& t = teardown();
  new (&t.lock) std::mutex();
  new (&t.done) std::condition_variable();
  t.running = false;
}

void* run_teardown(void* arg) {
  delete static_cast<CallData*>(arg);
  Teardown& t = teardown();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.running = false;
  }
  t.done.notify_all();
  return nullptr;
}

// A feed this small builds less than a thread costs to start: its call frees what it built where it stands...
constexpr std::size_t kFreedInPlaceBelow = std::size_t{256} << 10;
// ...unless its findings are this many: a small feed can make a report of megabytes, whose freeing held the str up.
constexpr std::size_t kFreedBesideFrom = 1000;
// From this size of the text the run's working data and the report are let go before the str is made, not while it is.
constexpr std::size_t kReleasedFirstFrom = std::size_t{16} << 20;
// From this many notices, which take some hundreds of bytes each, the text is about that long.
constexpr std::size_t kLetGoWhenWrittenFrom = kReleasedFirstFrom / 512;

// Frees the call's data on a thread of its own when `threaded`, or here when not or when the system gives none.
void hand_over(std::unique_ptr<CallData> call, bool threaded) {
  Teardown& t = teardown();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.running = true;
  }
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (threaded && pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&thread, &attr, run_teardown, call.get()) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) {
    call.release();
    return;
  }
  run_teardown(call.release());
}

// Destroys the notices, not assigning them an empty one: a string assigned an empty one keeps its block, which the
// list's own walk then freed on one thread.
void let_go_of(std::span<Notice> notices) {
  static_assert(std::is_nothrow_default_constructible_v<Notice>);
  for (Notice& n : notices) {
    std::destroy_at(&n);
    std::construct_at(&n);
  }
}

// Frees the room of a list whose notices are all destroyed already: the list's own destructor would go over them
// again, tens of megabytes gone cold, while the str waits for the room.
void free_destroyed_notices(std::vector<Notice>& list) {
  Notice* room = list.data();
  const std::size_t capacity = list.capacity();
  std::construct_at(&list);  // an empty list in its place, the old one ended without a walk of what it held
  std::allocator<Notice>().deallocate(room, capacity);
}

// Frees the blocks moved out of the list's written slices, in order, each slice claimed by one thread, until every
// slice is claimed or the writing is over before the next one is written. The claims and the count of threads inside
// one are sequentially consistent, so that the releasing thread, once it has closed the claims, sees every thread still
// letting go.
void let_go_written_slices(CallData& call) {
  for (;;) {
    std::size_t at = call.next_to_let_go.load();
    if (at >= call.to_let_go.size()) return;
    const std::uint64_t seen = call.slices_written.load(std::memory_order_acquire);
    const std::uint32_t run = call.written_runs[at].load(std::memory_order_acquire);
    if (run == 0) {
      if (call.written.load(std::memory_order_acquire)) return;
      call.slices_written.wait(seen, std::memory_order_acquire);
      continue;
    }
    call.letting_go.fetch_add(1);
    if (call.next_to_let_go.compare_exchange_strong(at, at + run) && !call.written_blocks.empty()) {
      call.written_blocks.destroy(at);
    }
    if (call.letting_go.fetch_sub(1) == 1) call.letting_go.notify_all();
  }
}

// The releasing thread's walk: the blocks of the notices slice by slice as they are written, with the threads that
// free the leftovers once those are done, then the list, then, once the writing is over, the rest of the report.
// Notices the writing ended before are destroyed there, before the list.
void release_as_written(CallData& call, ValidationReport& report) {
  let_go_written_slices(call);
  const std::size_t unclaimed = call.next_to_let_go.exchange(std::numeric_limits<std::size_t>::max());
  for (int busy; (busy = call.letting_go.load()) != 0;) call.letting_go.wait(busy);
  // Slices left unclaimed once the writing stopped short still hold their blocks.
  for (std::size_t k = unclaimed; k < call.to_let_go.size() && !call.written_blocks.empty();) {
    const std::uint32_t run = call.written_runs[k].load(std::memory_order_acquire);
    if (run) call.written_blocks.destroy(k);
    k += std::max<std::uint32_t>(run, 1);
  }
  call.written_blocks.free();
  // The jobs destroyed the notices of the slices they wrote; those of the slices the writing stopped short of are
  // destroyed here.
  for (std::size_t k = 0; k < call.to_let_go.size();) {
    const std::uint32_t run = call.written_runs[k].load(std::memory_order_acquire);
    if (!run) std::destroy_at(&call.to_let_go[k]);
    k += std::max<std::uint32_t>(run, 1);
  }
  free_destroyed_notices(report.notices);
  call.written.wait(false, std::memory_order_acquire);
  call.result = FatalError{};
}

// The notices of a list that makes a long text, which the report is let go before the str of, are let go as they
// are written: freed one by one after the writing, tens of thousands of notices held up the str for longer than the
// writing took. The job that wrote a slice destroys its notices while they are in its cache, but moves the blocks
// most notices hold, the message, its arguments and the entity and value it quotes, out for the releasing thread,
// started now, to free: the blocks mostly belong to one heap, and eight jobs freeing them side by side queued on it for
// several times as long as one thread takes. That thread then frees the list, then, once the writing is over, the rest
// of the report; the threads that free the leftovers help it once done. Without that thread each job lets go of the
// notices it wrote, and the one that lets go of the last frees the list. Nothing for a short list: beside a short
// text's str its notices cost nothing.
std::function<void(std::span<Notice>)> let_go_as_written(CallData& call, bool threaded) {
  auto* report = std::get_if<ValidationReport>(&call.result);
  if (!report || report->notices.size() < kLetGoWhenWrittenFrom) return {};
  call.notices_left.store(report->notices.size(), std::memory_order_relaxed);
  if (threaded) {
    try {
      call.written_runs = std::make_unique<std::atomic<std::uint32_t>[]>(report->notices.size());
      // With one job writing nothing frees beside it: its notices are freed in place, as fast as they are moved.
      if (pool_worker_count() > 1) call.written_blocks.make(report->notices.size());
      call.to_let_go = report->notices;
      call.releasing.emplace([data = &call, report] { release_as_written(*data, *report); });
    } catch (const std::exception&) {  // no thread: the jobs let their notices go
      call.to_let_go = {};
      call.written_blocks.free();
    }
  }
  if (call.releasing) {
    return [data = &call, first = report->notices.data()](std::span<Notice> slice) {
      const auto at = static_cast<std::size_t>(slice.data() - first);
      if (!data->written_blocks.empty()) data->written_blocks.take(at, slice);
      std::destroy(slice.begin(), slice.end());
      data->written_runs[at].store(static_cast<std::uint32_t>(slice.size()), std::memory_order_release);
      data->slices_written.fetch_add(1, std::memory_order_release);
      data->slices_written.notify_all();
    };
  }
  return [data = &call, report](std::span<Notice> slice) {
    let_go_of(slice);
    if (data->notices_left.fetch_sub(slice.size(), std::memory_order_acq_rel) == slice.size())
      free_now(report->notices);
  };
}

// However the writing ends, the releasing thread is let go on: a list not all let go is read by no job any more.
struct WritingOver {
  CallData& call;
  explicit WritingOver(CallData& c) : call(c) {}
  WritingOver(const WritingOver&) = delete;
  WritingOver& operator=(const WritingOver&) = delete;
  ~WritingOver() {
    call.written.store(true, std::memory_order_release);
    call.written.notify_all();
    call.slices_written.fetch_add(1, std::memory_order_release);
    call.slices_written.notify_all();
  }
};

// What a thread frees at the top of its heap stays there, up to kKeptAtTop, for the next call. With the mapping
// threshold set, glibc gives back a top past 128 KiB as soon as it is freed, and a medium feed's call faulted nearly
// all its pages in anew (national rail profile: 1,700 faults a call, 150 with the tops kept). Not for a large feed,
// whose own peak the kept tops would raise, nor under an address-space cap, where they could be the memory a call
// lacks. A setting of the caller's own environment wins.
void keep_heap_tops_for(std::size_t feed_size) {
#ifdef __GLIBC__
  constexpr int kGivenBackPast = 128 << 10;  // glibc's own default
  constexpr int kKeptAtTop = 4 << 20;
  constexpr std::size_t kLargeFeedFrom = std::size_t{16} << 20;
  static const bool callers_own = std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr;
  static std::atomic<int> threshold{kGivenBackPast};
  if (callers_own) return;
  const bool kept = feed_size < kLargeFeedFrom && !under_an_address_space_cap();
  const int wanted = kept ? kKeptAtTop : kGivenBackPast;
  // The pool's threads and the caller's each keep a top.
  heap_tops_kept_bytes().store(kept ? std::size_t{kKeptAtTop} * (pool_worker_count() + 1) : 0,
                               std::memory_order_relaxed);
  if (threshold.exchange(wanted, std::memory_order_relaxed) != wanted) mallopt(M_TRIM_THRESHOLD, wanted);
#else
  (void)feed_size;
#endif
}

PyObject* validate_impl(PyObject* args, PyObject* kwargs) {
  PyObject* bound[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!bind_arguments(args, kwargs, bound)) return nullptr;

  std::string_view feed;
  std::uint32_t today = 0;
  std::string config_json = "{}";
  bool include_name_index = false;
  std::string lang = "en";
  if (!convert_feed(bound[0], feed)) return add_processing_note("feed"), nullptr;
  keep_heap_tops_for(feed.size());
  if (!convert_today(bound[1], today)) return add_processing_note("today"), nullptr;
  if (bound[2] && !convert_text(bound[2], config_json)) return add_processing_note("config_json"), nullptr;
  if (bound[3] && !convert_bool(bound[3], include_name_index))
    return add_processing_note("include_name_index"), nullptr;
  if (bound[4] && !convert_text(bound[4], lang)) return add_processing_note("lang"), nullptr;

  auto chosen = choose_language(lang);
  if (!chosen) {
    raise_value_error("unknown language '" + lang + "'; expected tr, en, ja or fr");
    return nullptr;
  }

  auto call = std::make_unique<CallData>();
  const i18n::Catalogs* catalogs = nullptr;
  std::string error_text;
  if (!i18n::load_catalogs(*chosen, catalogs, error_text)) {
    PyErr_SetString(PyExc_RuntimeError, error_text.c_str());
    return nullptr;
  }

  auto parsed = parse_config_json(ValidationConfig{}, config_json);
  if (auto* problem = std::get_if<ConfigProblem>(&parsed)) {
    raise_value_error(i18n::config_problem_text(*problem));
    return nullptr;
  }
  const ValidationConfig& config = std::get<ValidationConfig>(parsed);

  // A small call does less work than waking the workers for each of its steps costs.
  const CallerOnlyScope on_caller(is_small_call(feed));
  RunLeftovers& leftovers = call->leftovers;
  auto& result = call->result;
  result = run_pipeline(feed, config, today, include_name_index, &leftovers);
  large_blocks().end_work();
  const auto* report = std::get_if<ValidationReport>(&result);
  const bool threaded = feed.size() >= kFreedInPlaceBelow || (report && report->notices.size() >= kFreedBesideFrom);
  // The writing is timed for a report only: a run that ends in an error prints only the lines of its stages.
  const bool timed = report != nullptr;
  std::optional<StageTimer> write_timer;
  std::vector<std::string> json;
  {
    const WritingOver over(*call);  // first: the threads are let go on even when what follows their start throws
    const std::function<void(std::span<Notice>)> let_go = let_go_as_written(*call, threaded);
    // The run's working data is freed while the report is written, part by part on two threads of their own (on one
    // it could take longer than the writing), which then help let go of the notices.
    try {
      if (threaded) {
        call->freeing.emplace([data = call.get()] { free_leftover_parts(*data); });
        call->freeing_too.emplace([data = call.get()] { free_leftover_parts(*data); });
      }
    } catch (const std::exception&) {  // what no thread took is freed here
    }
    if (!call->freeing) leftovers = RunLeftovers();
    if (auto* fatal = std::get_if<FatalError>(&result); fatal && catalogs) {
      i18n::localize_fatal_error(*catalogs, *fatal);
    }
    // The notices are worded slice by slice as their slice is written, beside the other pieces.
    if (timed) write_timer.emplace("write::json");
    std::function<void(std::span<Notice>)> word;
    if (catalogs) word = [catalogs](std::span<Notice> slice) { i18n::localize_notice_range(slice, *catalogs); };
    json = write_result_json_pieces(result, word, let_go);
  }
  write_timer.reset();
  // Everything the run built is released on a thread of its own while Python builds the text (unless a long list's
  // thread is at it already).
  auto release = [data = call.get()] { data->result = FatalError{}; };
  try {
    if (!threaded) release();
    else if (!call->releasing) call->releasing.emplace(release);
  } catch (const std::exception&) {  // no thread (or no memory for one): the report is still there to give
    release();
  }
  // The str takes as much again as the text, or twice or four times that: for a long text (a flood of findings) the
  // run's working data is gone first, and so is the report, so that the two are never held together; freeing them
  // costs a fraction of a second that the memory of its str is worth. A short text's str is made while they go
  // (waiting for the working data of a large feed took longer than the whole write), and the teardown waits for them.
  // They are waited for once the pieces are measured, which goes on while they go.
  std::size_t text_bytes = 0;
  for (const std::string& piece : json) text_bytes += piece.size();
  std::function<void()> wait_for_release;
  if (text_bytes >= kReleasedFirstFrom) {
    large_blocks().lower_bound(BlockCache::kBesideLongText);
    wait_for_release = [&] {
      std::optional<StageTimer> wait_timer;
      if (timed) wait_timer.emplace("write::wait");
      call->freeing.reset();
      call->freeing_too.reset();
      call->releasing.reset();
    };
  }
  if (timed) write_timer.emplace("write::str");
  // The notices the threads letting go of them have not reached are let go on the pool at once, so that the list
  // and the rest of the report go on the releasing thread while the text is measured: on a busy machine those
  // threads lag the writing, and their share of it was what held the str up.
  if (wait_for_release && call->next_to_let_go.load() < call->to_let_go.size()) {
    run_on_pool(pool_worker_count(), [&](std::size_t) { let_go_written_slices(*call); });
  }
  PyObject* text = text_from_pieces(json, wait_for_release, !under_an_address_space_cap());
  write_timer.reset();
  free_now(json);
  hand_over(std::move(call), threaded);
  if (!text) {
    // The str of the text is the call's last allocation; its failure is running out of memory like any other.
    const bool out_of_memory = PyErr_ExceptionMatches(PyExc_MemoryError);
    PyErr_Clear();
    if (out_of_memory) raise_panic(kOutOfMemory);
    else PyErr_SetString(PyExc_RuntimeError, "failed to serialize result: output is not valid UTF-8");
  }
  return text;
}

// Under an address-space cap a block the cache holds could be the memory a call lacks: none is held.
void begin_with_the_block_cache() {
  large_blocks().begin_call(under_an_address_space_cap() ? 0 : BlockCache::kProcessBound);
}

PyObject* validate(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    // Before anything of the call is built: threads the import could not start are tried again, and a caller's
    // thread new to the module takes its thread-local blocks now rather than when memory may be short.
    wait_for_teardown();
    start_pool();
    StageTimer::read_settings();
    begin_with_the_block_cache();
    return validate_impl(args, kwargs);
  } catch (const std::bad_alloc&) {
    large_blocks().release_all();
    raise_panic(kOutOfMemory);
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic(nullptr);
  }
  return nullptr;
}

// What help() shows; the first line, up to "--", is the text signature the interpreter derives the signature from.
constexpr const char* kValidateDoc = R"doc(validate(feed, today, config_json="{}", include_name_index=False, lang="en")
--

Validate one GTFS or GTFS-JP feed archive; return the result as JSON text.

Arguments:
  feed                the ZIP archive, as bytes (a subclass too). bytearray, memoryview
                      and str are refused. It is read in place, never copied.
  today               the date the feed is judged on, as the integer YYYYMMDD
                      (20260315); any object with __index__ is taken. 0 to 2**32-1;
                      the value is not checked as a date.
  config_json         settings as a JSON object in a str, such as
                      '{"max_speed_bus_kmh": 90, "disabled_rule_ids": ["DQ_003"]}'.
                      "{}" keeps every default. The keys, their types, defaults
                      and ranges are listed under Configuration below.
  include_name_index  True fills the report's "name_index" with the names and
                      coordinates of stops, routes, trips and shapes, for drawing
                      the feed; False (the default) leaves its maps empty. A bool
                      or numpy.bool_; 0 and 1 are refused.
  lang                the language of titles, messages and remediations: "en"
                      (the default), "ja", "fr", or "tr" (the built-in Turkish
                      texts). A text the Japanese or French catalogue lacks is
                      taken from the English one; one no catalogue holds stays
                      Turkish.

Returns:
  str: one JSON object, either {"Ok": report} or {"Fatal": fatal}.
  report has the members validation_status ("COMPLETE", or "PARTIAL" when part of
  the feed could not be checked; "partial" then says what), notices (the findings:
  rule_id, severity CRITICAL/HIGH/MEDIUM/LOW/INFO, rule_class, file, line, field,
  message, remediation, ...), reports (r1: publishable and the ids of the blocking
  findings; r5: scores; r9: the rules in the order to fix them; r2, r3, r4, r7, r8:
  lists of findings), metrics, name_index, capped_totals (rule id -> findings left
  out of the list by its size bound), agency_breakdown and feed_summary.
  fatal is {"code": ..., "message": ..., "params": {...}} ("params" only when not
  empty): the archive could not be read (ZipUnreadable), a size or count limit was
  passed (ResourceLimit, DecompressionLimit), or disabled_rule_ids or
  disabled_rule_ids_gtfs_jp names an unknown rule or a SPEC rule (InvalidInput).
  Problems of the feed itself never raise: they are in the JSON. The JSON Schema of
  both is the file quellard.schema.json beside the module, in the folder of
  quellard.__file__ (docs/report.schema.json in the source tree).

Raises:
  TypeError           wrong number of arguments, an unknown or repeated keyword, or
                      an argument of the wrong type (None included).
  OverflowError       today below 0 or from 2**32.
  UnicodeEncodeError  config_json or lang that cannot be encoded as UTF-8.
  ValueError          lang not one of "en", "ja", "fr", "tr"; config_json that is not
                      a JSON object, has an unknown key, a value of the wrong kind
                      or out of range (the message is Turkish).
  RuntimeError        an embedded catalogue cannot be read, or the result is not
                      valid UTF-8; neither is expected.
  PanicException      an internal failure, running out of memory included. It
                      derives from BaseException, so `except Exception` does not
                      catch it: catch quellard.PanicException.
  A conversion error carries the note "while processing '<argument>'".

Environment:
  QUELLARD_WORKERS     the number of worker threads (default: the number of
                       processors); read when the module is imported.
  QUELLARD_NOTICE_CAP  read when the module is imported: a number from 100 to
                       100,000 lowers the bound on the findings a report lists
                       (100,000; any other value is ignored). Findings past it
                       are counted in capped_totals, not listed.
  GTFS_QUIET           while it is set, no timing lines are written to standard
                       error. The import sets it to "1" when absent; delete it
                       after the import (del os.environ["GTFS_QUIET"]) to see them.

Threads: the call holds the interpreter lock from start to end, so other Python
threads wait, and calls from several threads run one after another. It may be
called from any thread, and in a child process after os.fork(). The work itself
runs on the module's own worker threads.

Configuration: the keys config_json may hold, each optional. Any other key, a value
of the wrong type or one out of its range raises ValueError.
)doc";

// The whole text of help(quellard.validate): the configuration keys come from the tables the parser checks by.
const char* validate_doc() {
  static const std::string text = std::string(kValidateDoc) + config_keys_help();
  return text.c_str();
}

PyMethodDef g_validate_def = {"validate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(validate)),
                              METH_VARARGS | METH_KEYWORDS, nullptr};

// Appends `name` to the module's __all__ and sets the attribute.
int add_public_name(PyObject* module, PyObject* name, PyObject* value) {
  PyObject* dict = PyModule_GetDict(module);
  PyObject* all = PyDict_GetItemWithError(dict, g_names.all);
  if (!all) {
    if (PyErr_Occurred()) return -1;
    PyObject* fresh = PyList_New(0);
    if (!fresh) return -1;
    int rc = PyDict_SetItem(dict, g_names.all, fresh);
    Py_DECREF(fresh);
    if (rc < 0) return -1;
    all = fresh;
  }
  if (!PyList_Check(all) || PyList_Append(all, name) < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "__all__ is not a list");
    return -1;
  }
  return PyObject_SetAttr(module, name, value);
}

// Sets GTFS_QUIET=1 when the process has no such variable. It goes through os.environ, which also sets the process
// environment the stage timers read, so that a host can take it back with a plain `del os.environ["GTFS_QUIET"]`.
bool quiet_timing_lines() {
  if (std::getenv("GTFS_QUIET") != nullptr) return true;
  PyObject* os = PyImport_ImportModule("os");
  PyObject* environ = os ? PyObject_GetAttrString(os, "environ") : nullptr;
  Py_XDECREF(os);
  PyObject* one = environ ? PyUnicode_FromString("1") : nullptr;
  const bool set = one && PyMapping_SetItemString(environ, "GTFS_QUIET", one) == 0;
  Py_XDECREF(one);
  Py_XDECREF(environ);
  if (set) return true;
  std::string text = "failed to set environment variable GTFS_QUIET=1";
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  if (PyObject* reason = value ? PyObject_Str(value) : nullptr) {
    if (PyObject* utf8 = PyUnicode_AsUTF8String(reason)) {
      text += std::string(": ") + PyBytes_AsString(utf8);
      Py_DECREF(utf8);
    }
    Py_DECREF(reason);
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  raise_panic(text.c_str());
  return false;
}

// Blocks of a megabyte or more are mapped on their own and go back to the system when freed. With glibc's
// adaptive threshold the stages' multi-megabyte vectors ended up in the worker threads' heaps after the first
// large free, and what those heaps kept raised the peak of a large feed by about a seventh. A setting of the
// caller's own environment wins.
void keep_large_blocks_off_the_heap() {
#ifdef __GLIBC__
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedFrom));
#endif
}

// Each thread's own heap reserves 64 MB of address space up front. Under an address-space limit those reservations,
// not the data, used up the cap: a feed that one thread validates in 200 MB failed below 500 MB with eight. Under a
// limit the threads share fewer heaps, one more per 512 MB of the cap. A setting of the caller's own environment wins.
void keep_heaps_few_under_a_cap() {
#ifdef __GLIBC__
  rlimit cap{};
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || getrlimit(RLIMIT_AS, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY)
    return;
  mallopt(M_ARENA_MAX, static_cast<int>(1 + std::min<rlim_t>(cap.rlim_cur >> 29, 64)));
#endif
}

int init_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    raise_wrong_type(module, "module");
    return -1;
  }
  if (!intern_names()) return -1;
  if (!g_panic_type) {
    g_panic_type = PyErr_NewExceptionWithDoc(
        "quellard.PanicException", "Raised when the native core meets an internal failure; derives from BaseException.",
        PyExc_BaseException, nullptr);
    if (!g_panic_type) return -1;
  }
  if (!g_out_of_memory) {
    g_out_of_memory_text = PyUnicode_InternFromString(kOutOfMemory);
    if (!g_out_of_memory_text) return -1;
    g_out_of_memory = PyObject_CallFunctionObjArgs(g_panic_type, g_out_of_memory_text, nullptr);
    if (!g_out_of_memory) return -1;
  }
  if (!quiet_timing_lines()) return -1;
  keep_large_blocks_off_the_heap();
  keep_heaps_few_under_a_cap();
  // Every message of a report is worded in its language as it is written.
  set_messages_worded_when_written(true);
  static const bool teardown_hooks = [] {
    pthread_atfork(nullptr, nullptr, forget_teardown_after_fork);
    Py_AtExit(wait_for_teardown);  // a full list of exit functions only leaves the process to end without it
    return true;
  }();
  (void)teardown_hooks;
  // The workers start while the process is small; a thread or block it cannot have now is tried again by each call.
  try {
    start_pool();
  } catch (...) {
  }
  try {
    g_validate_def.ml_doc = validate_doc();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
  PyObject* module_name = PyModule_GetNameObject(module);
  if (!module_name) return -1;
  PyObject* fn = PyCFunction_NewEx(&g_validate_def, nullptr, module_name);
  Py_DECREF(module_name);
  if (!fn) return -1;
  PyObject* fn_name = PyObject_GetAttr(fn, g_names.name);
  if (!fn_name || !PyUnicode_Check(fn_name)) {
    if (fn_name && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "function name is not a str");
    Py_XDECREF(fn_name);
    Py_DECREF(fn);
    return -1;
  }
  int rc = add_public_name(module, fn_name, fn);
  Py_DECREF(fn_name);
  Py_DECREF(fn);
  if (rc < 0) return -1;

  PyObject* version_name = PyUnicode_FromString("__version__");
  PyObject* version = PyUnicode_FromString(kVersion);
  rc = (version_name && version) ? add_public_name(module, version_name, version) : -1;
  Py_XDECREF(version_name);
  Py_XDECREF(version);
  if (rc < 0) return -1;
  // Reachable for callers that want to catch it; deliberately not part of __all__.
  return PyObject_SetAttrString(module, "PanicException", g_panic_type);
}

PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(init_module)}, {0, nullptr}};

constexpr const char* kModuleDoc = R"doc(Validation and analysis of GTFS and GTFS-JP timetable feeds.

validate(feed, today, ...) takes the bytes of a feed's ZIP archive and returns one
JSON text: a report of the feed (verdict, findings with severities and remedies,
scores, metrics, a breakdown by agency, an index of names and coordinates) or a
fatal error. See help(quellard.validate).

PanicException is raised on an internal failure; it derives from BaseException.

The worker threads start when the module is imported, which reads
QUELLARD_WORKERS and QUELLARD_NOTICE_CAP and sets GTFS_QUIET to "1" when it is
absent (see validate).)doc";

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "quellard", kModuleDoc, 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_quellard(void) { return PyModuleDef_Init(&g_module_def); }
