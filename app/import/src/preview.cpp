// Import previews: reading the text out of txt/md/vtt, PDF and DOCX files,
// and the preview record built from any text.
#include "import/preview.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <pugixml.hpp>

#include "core/text.hpp"
#include "regular_file.hpp"
#include "text_bits.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

std::string read_failure(const std::string& why) { return "could not read file: " + why; }

Result<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return core::fail("the file is not valid UTF-16 text");
  auto unit = [&](std::size_t i) -> char16_t {
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return static_cast<char16_t>((hi << 8) | lo);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return core::fail("the file is not valid UTF-16 text");
      char16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return core::fail("the file is not valid UTF-16 text");
      core::text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return core::fail("the file is not valid UTF-16 text");
    } else {
      core::text::append_utf8(out, u);
    }
  }
  return out;
}

Result<std::string> pdf_text(const std::string& bytes) {
  // Poppler reports damaged files on stderr by default; the error text here is enough.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return core::fail("the file is not a readable PDF document");
  if (doc->is_locked()) return core::fail("the PDF document is encrypted");
  std::string out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    if (i > 0) out += '\n';
    auto text = page->text().to_utf8();
    out.append(text.begin(), text.end());
  }
  return out;
}

std::string_view local_name(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The namespaces a mc:Choice may require for this reader to take it: Word's
// text boxes (in shapes, groups and canvases) and its 2010 and 2012 markup,
// where text stays in w:t like everywhere else.
constexpr std::string_view kUnderstoodNamespaces[] = {
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2012/wordml",
};

// The namespace `prefix` stands for at `node`, from the nearest xmlns:prefix.
std::string_view namespace_of(pugi::xml_node node, std::string_view prefix) {
  const std::string attribute = "xmlns:" + std::string(prefix);
  for (; node; node = node.parent())
    if (auto declared = node.attribute(attribute.c_str())) return declared.value();
  return {};
}

bool understood(const pugi::xml_node& choice) {
  std::string_view requires_ = choice.attribute("Requires").value();
  bool any = false;
  while (!requires_.empty()) {
    const std::size_t space = requires_.find_first_of(" \t\r\n");
    const std::string_view prefix = requires_.substr(0, space);
    requires_ = space == std::string_view::npos ? std::string_view() : requires_.substr(space + 1);
    if (prefix.empty()) continue;
    const auto uri = namespace_of(choice, prefix);
    if (std::ranges::find(kUnderstoodNamespaces, uri) == std::end(kUnderstoodNamespaces)) return false;
    any = true;
  }
  return any;
}

// A mc:AlternateContent holds the same content more than once (a text box as
// a shape and again as a VML picture): one branch is read, the first choice
// this reader understands, else the fallback.
pugi::xml_node chosen_branch(const pugi::xml_node& alternatives) {
  pugi::xml_node fallback;
  for (auto branch : alternatives.children()) {
    if (branch.type() != pugi::node_element) continue;
    auto name = local_name(branch.name());
    if (name == "Choice" && understood(branch)) return branch;
    if (name == "Fallback" && !fallback) fallback = branch;
  }
  return fallback;
}

// All of a w:t, white space included: a run may be a single space between
// two words.
void append_run_text(const pugi::xml_node& text, std::string& out) {
  for (auto piece : text.children())
    if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) out += piece.value();
}

// A paragraph's text: runs, tabs and breaks, and the paragraphs of its text
// boxes, each ended by a line feed. An explicit stack instead of recursion: a
// small compressed part can hold a paragraph nested 100,000 levels deep,
// which would overflow the thread's stack.
Status paragraph_text(const pugi::xml_node& paragraph, std::string& out) {
  struct Level {
    pugi::xml_node next;  // the next child to read at this level
    bool ends_paragraph;  // a nested w:p: a line feed after its last child
  };
  std::vector<Level> stack{{paragraph.first_child(), false}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (!level.next) {
      if (level.ends_paragraph) out += '\n';
      stack.pop_back();
      continue;
    }
    const pugi::xml_node node = level.next;
    level.next = node.next_sibling();
    if (node.type() != pugi::node_element) continue;
    const auto name = local_name(node.name());
    pugi::xml_node inside = node;
    if (name == "t") {
      append_run_text(node, out);
      continue;
    } else if (name == "tab") {
      out += '\t';
      continue;
    } else if (name == "br" || name == "cr") {
      out += '\n';
      continue;
    } else if (name == "delText" || name == "instrText" || name == "pPr" || name == "rPr") {
      // Deleted and field-code text, and properties (a tab stop is a w:tab too).
      continue;
    } else if (name == "AlternateContent") {
      inside = chosen_branch(node);
    }
    const bool is_paragraph = name == "p";
    if (!inside || !inside.first_child()) {
      if (is_paragraph) out += '\n';
      continue;
    }
    if (stack.size() >= kDocumentDepthLimit) return core::fail(std::string(kTooComplex));
    stack.push_back({inside.first_child(), is_paragraph});
  }
  return {};
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return "zip archive error: " + text;
}

Result<std::string> docx_text(const std::string& bytes) {
  auto parse_failure = [](const std::string& why) { return core::fail("could not parse DOCX: " + why); };
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return parse_failure(text);
  }
  // Without the strict consistency check: writers pad local headers with extra
  // fields the central directory lacks, which ZIP allows. The central
  // directory's sizes are what the limits below are checked against.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return parse_failure(text);
  }
  zip_error_fini(&error);
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat(archive.get(), "word/document.xml", 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
    return parse_failure("the archive has no word/document.xml");
  if (info.size > kPreviewByteLimit) return core::fail(read_failure(detail::too_large(kPreviewByteLimit)));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> part(zip_fopen(archive.get(), "word/document.xml", 0),
                                                          zip_fclose);
  if (!part) return parse_failure(zip_strerror(archive.get()));
  std::string xml(static_cast<std::size_t>(info.size), '\0');
  std::size_t filled = 0;
  while (filled < xml.size()) {
    zip_int64_t got = zip_fread(part.get(), xml.data() + filled, xml.size() - filled);
    if (got < 0) return parse_failure(zip_file_strerror(part.get()));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  xml.resize(filled);

  pugi::xml_document doc;
  // A run of only white space is text ("<w:t> </w:t>" between two words).
  // Kept only where it is an element's one child, so the indentation between
  // elements of a large part costs no nodes.
  auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!parsed)
    return parse_failure(std::string("XML error: ") + parsed.description() + " at offset " +
                         std::to_string(parsed.offset));
  pugi::xml_node body;
  for (auto root : doc.children())
    if (root.type() == pugi::node_element && local_name(root.name()) == "document")
      for (auto child : root.children())
        if (local_name(child.name()) == "body") body = child;
  if (!body) return parse_failure("the document has no body");
  std::string out;
  for (auto block : body.children()) {
    if (block.type() != pugi::node_element || local_name(block.name()) != "p") continue;
    TRY_VOID(paragraph_text(block, out));
    out += '\n';
  }
  // The XML parser passes a run's bytes through as they stand.
  return core::text::lossy_utf8(out);
}

// Line and page breaks of other systems (CR LF, a lone CR, VT, FF, NEL) become
// line feeds, so the words on either side stay apart; the other control
// characters go.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = core::text::next_code_point(text, i);
    const std::string_view bytes = text.substr(i, c.length);
    i += c.length;
    if (!c.valid || !detail::is_dropped_control(c.value)) {
      out += bytes;
    } else if (c.value == '\r' && i < text.size() && text[i] == '\n') {
      continue;  // the line feed follows
    } else if (c.value == '\r' || c.value == '\v' || c.value == '\f' || c.value == 0x85) {
      out += '\n';
    }
  }
  return out;
}

}  // namespace

Json ImportPreview::to_json() const {
  Json segs = Json::array();
  for (const auto& s : segments) segs.push_back(s.to_json());
  return Json{{"kind", kind},   {"format", format},       {"detected", detected ? Json(*detected) : Json(nullptr)},
              {"title", title}, {"segments", std::move(segs)}, {"text", text}};
}

Result<ImportPreview> ImportPreview::from_json(const Json& json) {
  core::json::RecordReader r(json, record_name);
  if (!r.ok()) return core::fail(r.error());
  ImportPreview p;
  p.kind = TRY(r.required<std::string>("kind"));
  p.format = TRY(r.required<std::string>("format"));
  p.detected = TRY(r.optional<std::string>("detected"));
  p.title = TRY(r.required<std::string>("title"));
  p.segments = TRY(r.required<std::vector<Segment>>("segments"));
  p.text = TRY(r.required<std::string>("text"));
  return p;
}

ImportPreview preview_text(std::string_view given, std::string_view format, std::string_view title) {
  std::string text = without_controls(given);
  auto parsed = parse_transcript(text);
  ImportPreview p;
  p.kind = parsed.segments.empty() ? "document" : "transcript";
  p.format = std::string(format);
  p.detected = std::move(parsed.format);
  p.title = std::string(title);
  p.segments = std::move(parsed.segments);
  p.text = std::move(text);
  return p;
}

Result<std::string> text_from_bytes(std::string bytes) {
  // Every leading mark goes, in a loop: a file of nothing but marks must not
  // recurse once per mark.
  std::size_t marks = 0;
  while (std::string_view(bytes).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
  std::string_view view = std::string_view(bytes).substr(marks);
  if (view.starts_with("\xFF\xFE")) return utf16_to_utf8(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return utf16_to_utf8(view.substr(2), true);
  if (!core::text::is_valid_utf8(view)) return core::fail("stream did not contain valid UTF-8");
  bytes.erase(0, marks);
  return bytes;
}

Result<ImportPreview> preview_file(const fs::path& path) {
  const std::string ext = detail::lower_extension(path);
  std::string title = path.stem().string();
  if (title.empty() || !core::text::is_valid_utf8(title)) title = "Imported meeting";

  auto read = [&]() -> Result<std::string> {
    auto bytes = detail::read_whole(path, kPreviewByteLimit);
    if (!bytes) return core::fail(read_failure(bytes.error()));
    return std::move(*bytes);
  };

  std::string text;
  if (ext == "pdf") {
    auto bytes = TRY(read());
    auto extracted = pdf_text(bytes);
    if (!extracted) return core::fail("could not extract PDF text: " + extracted.error());
    text = std::move(*extracted);
  } else if (ext == "txt" || ext == "md" || ext == "vtt") {
    auto decoded = text_from_bytes(TRY(read()));
    if (!decoded) return core::fail(read_failure(decoded.error()));
    text = std::move(*decoded);
  } else if (ext == "docx") {
    text = TRY(docx_text(TRY(read())));
  } else {
    return core::fail("unsupported file type \"." + ext + "\" — import DOCX, PDF, TXT, MD or VTT");
  }
  return preview_text(text, ext, title);
}

}  // namespace import
