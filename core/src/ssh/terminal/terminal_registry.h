// The open terminals under their numeric ids. An entry holds the terminal's writer; it leaves
// when the terminal ends or is closed, after which its id names no terminal.
#pragma once

#include <cstdint>
#include <memory>

#include "util/id_registry.h"

namespace pel {

class TerminalWriter;

// Ids count from 0.
using TerminalRegistry = IdRegistry<std::shared_ptr<TerminalWriter>>;

// A new reference to the writer of `id`; other "terminal {} is closed" when none is registered.
std::shared_ptr<TerminalWriter> terminal_writer(const TerminalRegistry& registry, std::uint32_t id);

}  // namespace pel
