#include <atomic>

#include "ha_seams.h"

namespace {
constinit std::atomic<zarn::ha::ToolFn> g_tool{nullptr};
} // namespace

zarn::ha::ToolFn zarn::ha::Tool() { return g_tool.load(); }

zarn::ha::ToolFn zarn::ha::ToolSet(ToolFn fn) { return g_tool.exchange(fn); }
