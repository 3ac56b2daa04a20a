// Import previews: reading the text out of txt/md/vtt, PDF and DOCX files,
// and the preview record built from any text.
#include "import/preview.hpp"

#include <zip.h>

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

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return core::fail("the file is not valid UTF-16 text");
    } else {
      append_utf8(out, u);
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

// An explicit stack instead of recursion: a small compressed part can hold a
// paragraph nested 100,000 levels deep, which would overflow the thread's stack.
Status paragraph_text(const pugi::xml_node& paragraph, std::string& out) {
  std::vector<pugi::xml_node> stack;
  stack.push_back(paragraph.first_child());
  while (!stack.empty()) {
    pugi::xml_node& at = stack.back();
    if (!at) {
      stack.pop_back();
      continue;
    }
    const pugi::xml_node node = at;
    at = at.next_sibling();
    if (node.type() != pugi::node_element) continue;
    auto name = local_name(node.name());
    if (name == "t") out += node.text().get();
    else if (name == "tab") out += '\t';
    else if (name == "br" || name == "cr") out += '\n';
    else if (name == "delText" || name == "instrText") continue;
    else if (node.first_child()) {
      if (stack.size() >= kDocumentDepthLimit) return core::fail(std::string(kTooComplex));
      stack.push_back(node.first_child());
    }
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
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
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
  auto parsed = doc.load_buffer(xml.data(), xml.size());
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

ImportPreview preview_text(std::string_view text, std::string_view format, std::string_view title) {
  auto parsed = parse_transcript(text);
  ImportPreview p;
  p.kind = parsed.segments.empty() ? "document" : "transcript";
  p.format = std::string(format);
  p.detected = std::move(parsed.format);
  p.title = std::string(title);
  p.segments = std::move(parsed.segments);
  p.text = std::string(text);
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
