// orvdefc: compiles interface definitions from their text form into the
// definition files the catalogue reads.
//
//   orvdefc [-o FOLDER] FILE.def...
//
// Each FILE.def gives one library, named after the file (QUINTARIS!GF_X.def
// gives QUINTARIS!GF_X.orv) unless a "library" line names it. Output goes to
// FOLDER (default: the current folder).
//
// Text form (UTF-8; text values become Windows-1252). One statement per line;
// "#" starts a comment outside quotes; words are separated by blanks; a value
// with blanks is written in double quotes ("" inside stands for one quote).
//
//   library NAME              the library (file) name
//   version N                 format version of the file (default 38)
//   split                     bodies go to "<library>.<object>.orvo" part files
//   blocks stored|compressed  how bodies are stored (default compressed)
//   blocksize N               body bytes per block (default 16384, 1 to 32768)
//
//   entry OBJECT.METHOD [kind=read|create|update|delete|descriptor|N]
//         [mode=N] [flag=N] [value=N] [caption=TEXT] [title=TEXT]
//     group in|out NAME [value=N] [option=N]
//     in  NAME LETTER [SIZE[.DECIMALS]] [field attributes]
//     out NAME LETTER [SIZE[.DECIMALS]] [field attributes] [{]
//   end
//
// "in" lines are the method's parameters, "out" lines its result fields (a
// record type lists its fields as "out"). LETTER is a field type letter (+ N A
// B D T H M I R). A line ending in "{" opens the nested fields of an "R" field:
// the following lines, "NAME LETTER [SIZE[.DECIMALS]] [attributes]", up to a
// line "}", may nest again.
//
// Field attributes: notnull, autoinc, caption=TEXT, group=NAME, lookup=TEXT,
// record=TYPE, order=N, calc=TEXT, alias=NAME, origin=TEXT, attrn=TEXT,
// flags=N (decimal or 0x hexadecimal, added to the flags above), editor=N (the
// editor kind a method frame chooses for the field: for an R field 2 is a
// frame of its own with a record navigator, 8 one row laid out with the form,
// 0 a button opening the record editor, 3 the record editor in the frame),
// options=TEXT (the field's option, NAME or NAME=VALUE),
// matrix=N (the field's role in a record editor's matrix: 1 rows, 2 columns,
// 3 the cell value, 4 group, 5 companion).
//
// Entry attributes: caption is the index caption (mode 1: the base entry
// OBJECT.METHOD of the application; mode 2: the LIBRARY.OBJECT.METHOD this entry
// extends; mode 0 in an extension library: the OBJECT.METHOD or kind tag such as
// [create] it extends); title is the caption text of the entry header; a flag
// other than 0 hides the entry from readers.
#include <cstdio>
#include <string>
#include <vector>

#include "host/defs/orvDefCompiler.h"

int main(int argc, char** argv) {
  std::string folder = ".";
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: orvdefc [-o FOLDER] FILE.def...\n");
      return 0;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: orvdefc [-o FOLDER] FILE.def...\n");
    return 2;
  }
  for (const auto& input : inputs) {
    try {
      WriteORVFiles(ParseORVDefinitionFile(input), folder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", input.c_str(), e.what());
      return 1;
    }
  }
  return 0;
}
