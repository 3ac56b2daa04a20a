// Reads exported documents back the way another program would: PDFs through
// poppler-utils (pdftotext, pdfinfo, pdfimages), DOCX through python3's
// zipfile and xml.etree (Debian's python3: a version manager's shim can take
// seconds to start). For the export tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"

namespace export_readback {

inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
  core::process::Spec spec{.program = program, .args = std::move(args)};
  spec.stdin_route = core::process::Route::Discard;
  auto run = core::process::run(spec, "", std::chrono::seconds(60));
  EXPECT_TRUE(run) << program << ": " << (run ? "" : run.error());
  if (!run) return {};
  EXPECT_EQ(run->exit_status, 0) << program;
  return run->out;
}

inline std::string pdf_text(const std::filesystem::path& pdf) {
  return run_tool("pdftotext", {"-raw", "-enc", "UTF-8", pdf.string(), "-"});
}

// "Pages", "Title", "Page size", ... as pdfinfo prints them.
inline std::string pdf_info(const std::filesystem::path& pdf, const std::string& key) {
  std::istringstream lines(run_tool("pdfinfo", {pdf.string()}));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + ":")) {
      auto value = line.substr(key.size() + 1);
      return value.substr(value.find_first_not_of(' '));
    }
  return {};
}

struct PdfImage {
  int width, height, x_ppi;
  std::string encoding;
};

inline std::vector<PdfImage> pdf_images(const std::filesystem::path& pdf) {
  std::istringstream lines(run_tool("pdfimages", {"-list", pdf.string()}));
  std::vector<PdfImage> out;
  std::string line;
  std::getline(lines, line);  // header
  std::getline(lines, line);  // rule
  while (std::getline(lines, line)) {
    std::istringstream cols(line);
    std::string page, num, type, enc, ipc, bpc, color, interp, object, id, ppi;
    int width = 0, height = 0;
    cols >> page >> num >> type >> width >> height >> color >> ipc >> bpc >> enc >> interp >> object >> id >> ppi;
    out.push_back({width, height, std::stoi(ppi), enc});
  }
  return out;
}

// Words with their boxes (top-down coordinates), from pdftotext -bbox.
struct Word {
  double y_min, y_max;
  std::string text;
  double x_max = 0;
};

inline std::vector<Word> pdf_words(const std::filesystem::path& pdf) {
  std::string html = run_tool("pdftotext", {"-bbox", pdf.string(), "-"});
  std::regex word(R"re(<word xMin="[^"]+" yMin="([^"]+)" xMax="([^"]+)" yMax="([^"]+)">([^<]*)</word>)re");
  std::vector<Word> out;
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[3]), (*it)[4], std::stod((*it)[2])});
  return out;
}

// "name emb sub" of each font pdffonts lists, e.g. "Helvetica no no".
inline std::vector<std::string> pdf_fonts(const std::filesystem::path& pdf) {
  std::istringstream lines(run_tool("pdffonts", {pdf.string()}));
  std::vector<std::string> out;
  std::string line;
  std::getline(lines, line);  // header
  std::getline(lines, line);  // rule
  while (std::getline(lines, line)) {
    // The type and encoding columns may hold spaces; emb, sub and uni are
    // the three yes/no words before the object number.
    std::istringstream cols(line);
    std::vector<std::string> words;
    for (std::string w; cols >> w;) words.push_back(w);
    if (words.size() < 6) continue;
    out.push_back(words[0] + " " + words[words.size() - 5] + " " + words[words.size() - 4]);
  }
  return out;
}

// The DOCX as JSON: {"paragraphs": [{"text", "runs", "bold", "italic",
// "size", "extent": [cx, cy] or null}], "media": {name: [width, height]},
// "names": [...]} where the size and flags are the first run's.
inline Json docx(const std::filesystem::path& file) {
  static const char* kScript = R"py(
import json, struct, sys, zipfile
import xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
WP = '{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}'
z = zipfile.ZipFile(sys.argv[1])
root = ET.fromstring(z.read('word/document.xml'))
ET.fromstring(z.read('[Content_Types].xml'))
ET.fromstring(z.read('word/_rels/document.xml.rels'))
paragraphs = []
for p in root.iter(W + 'p'):
    runs = p.findall(W + 'r')
    item = {'text': ''.join(t.text or '' for t in p.iter(W + 't')), 'runs': len(runs),
            'bold': False, 'italic': False, 'size': None, 'extent': None}
    if runs:
        props = runs[0].find(W + 'rPr')
        if props is not None:
            item['bold'] = props.find(W + 'b') is not None
            item['italic'] = props.find(W + 'i') is not None
            size = props.find(W + 'sz')
            item['size'] = int(size.get(W + 'val')) if size is not None else None
    extent = p.find('.//' + WP + 'extent')
    if extent is not None:
        item['extent'] = [int(extent.get('cx')), int(extent.get('cy'))]
    paragraphs.append(item)
media = {}
for name in z.namelist():
    if name.startswith('word/media/'):
        data = z.read(name)
        assert data[:8] == b'\x89PNG\r\n\x1a\n'
        media[name] = list(struct.unpack('>II', data[16:24]))
print(json.dumps({'paragraphs': paragraphs, 'media': media, 'names': z.namelist()}))
)py";
  auto parsed = core::json::parse(run_tool("/usr/bin/python3", {"-c", kScript, file.string()}));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : Json();
}

}  // namespace export_readback
