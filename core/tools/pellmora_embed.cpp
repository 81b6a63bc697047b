// pellmora-embed: packs the interface files of a folder into the generated source that defines
// the program's embedded asset table.
//
//   pellmora-embed FOLDER OUTPUT.cpp
//
// Each file is brotli-compressed; the CSP hashes of every HTML page's inline scripts and of every
// script file are computed from the same bytes.
#include <fstream>
#include <iostream>

#include "host/asset_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pellmora-embed FOLDER OUTPUT.cpp\n";
    return 2;
  }
  try {
    std::string source = pel::asset_table_source(pel::pack_asset_folder(argv[1]));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "pellmora-embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
