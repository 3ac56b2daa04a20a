// The DOCX export: a WordprocessingML package (document, relationships,
// content types, PNG pictures) built with pugixml and zipped in memory with
// libzip, then written whole.
#include <stb/stb_image_write.h>
#include <zip.h>

#include <algorithm>
#include <pugixml.hpp>
#include <sstream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "export_parts.hpp"
#include "storage/export.hpp"

namespace store {
namespace {

// Builds the export of one meeting in memory and hands it to the disk in a single write at the
// end. export_docx feeds the title, the sections and the transcript items to a DocxBody, which
// appends them to one XML tree in call order and keeps the PNG bytes aside. parts() then turns the
// tree and the pictures into named byte strings, and zip_parts packs those into an archive string.
// A picture is tied to its place in the text by a relationship id that must read the same in the
// document part and in the relationships part.
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr const char* kImageRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
// Largest size, in pixels, at which a picture is shown. add_image shrinks to fit both limits and
// does not enlarge.
constexpr int kBoxWidth = 560;
constexpr int kBoxHeight = 660;
// DrawingML lengths are in EMU, 914400 to the inch; at 96 pixels per inch that makes 9525 for one
// pixel.
constexpr long kEmuPerPixel = 9525;

// Left at its defaults, a style makes paragraph() write no run properties. Sizes count half
// points, the unit of w:sz, so 36 means 18 pt.
struct RunStyle {
  bool bold = false;
  bool italic = false;
  int half_points = 0;  // 0: the document's default size
};

// Line feeds go (a run is one line); so do characters XML 1.0 cannot carry,
// which would make the whole document unreadable.
std::string run_text(std::string_view text) {
  std::string valid = core::text::lossy_utf8(text);
  // Testing single bytes cannot cut a character in two: in UTF-8 the bytes of a multi-byte
  // character are all 0x80 or above. Removed characters leave no space behind, so "a", line feed,
  // "b" becomes "ab"; tabs stay.
  std::erase_if(valid, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\n' || u == '\r' || (u < 0x20 && u != '\t');
  });
  return valid;
}

std::string xml_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  // Raw format adds no indentation or line breaks between elements. The callers put their own
  // declaration node first in the tree, and pugixml writes that one in place of its bare default.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

class DocxBody {
 public:
  DocxBody() {
    auto decl = doc_.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    // The prefixes are declared once on the root, so the elements appended later can use w:, r:,
    // wp:, a: and pic: in their names. A prefix used without its declaration here would make the
    // XML invalid.
    auto document = doc_.append_child("w:document");
    document.append_attribute("xmlns:w") = kW;
    document.append_attribute("xmlns:r") = kR;
    document.append_attribute("xmlns:wp") = kWp;
    document.append_attribute("xmlns:a") = kA;
    document.append_attribute("xmlns:pic") = kPic;
    body_ = document.append_child("w:body");
  }

  void paragraph(std::string_view text, RunStyle style = {}) {
    auto p = body_.append_child("w:p");
    std::string clean = run_text(text);
    // The w:p is already appended, so text that cleans down to nothing still gives a blank
    // paragraph, and empty lines in a summary or in notes keep their place.
    if (clean.empty()) return;
    auto run = p.append_child("w:r");
    if (style.bold || style.italic || style.half_points > 0) {
      // Run properties have to come before the text in a run, and the schema fixes their order
      // too: w:b, w:i, w:sz, w:szCs.
      auto props = run.append_child("w:rPr");
      if (style.bold) props.append_child("w:b");
      if (style.italic) props.append_child("w:i");
      if (style.half_points > 0) {
        props.append_child("w:sz").append_attribute("w:val") = style.half_points;
        // w:szCs is the size for complex scripts such as Arabic or Hebrew, which do not follow
        // w:sz.
        props.append_child("w:szCs").append_attribute("w:val") = style.half_points;
      }
    }
    auto t = run.append_child("w:t");
    // Without this, spaces at the start and end of the text may be dropped when the document is
    // read.
    t.append_attribute("xml:space") = "preserve";
    t.text().set(clean.c_str());
  }

  void empty_paragraph() { body_.append_child("w:p"); }

  // An inline picture of width x height pixels; the PNG becomes a media part.
  void picture(std::string png, int width, int height) {
    // Taken before the push, so numbering starts at 1: the first picture gets rIdImage1,
    // image1.png and drawing id 1. The growing count keeps ids and part names distinct.
    const int n = static_cast<int>(pictures_.size()) + 1;
    const std::string rel = "rIdImage" + std::to_string(n);
    const std::string name = "image" + std::to_string(n) + ".png";
    pictures_.push_back({rel, name, std::move(png)});
    // A picture 560 pixels wide gives 560 * 9525 = 5334000. The same cx and cy go into wp:extent
    // and a:ext below, so the frame and the picture in it agree.
    const long cx = width * kEmuPerPixel;
    const long cy = height * kEmuPerPixel;

    auto inline_ = body_.append_child("w:p").append_child("w:r").append_child("w:drawing").append_child("wp:inline");
    for (const char* side : {"distT", "distB", "distL", "distR"}) inline_.append_attribute(side) = 0;
    auto extent = inline_.append_child("wp:extent");
    extent.append_attribute("cx") = cx;
    extent.append_attribute("cy") = cy;
    auto doc_pr = inline_.append_child("wp:docPr");
    doc_pr.append_attribute("id") = n;
    doc_pr.append_attribute("name") = ("Picture " + std::to_string(n)).c_str();
    auto data = inline_.append_child("a:graphic").append_child("a:graphicData");
    data.append_attribute("uri") = kPic;
    auto pic = data.append_child("pic:pic");
    auto nv = pic.append_child("pic:nvPicPr");
    auto c_nv = nv.append_child("pic:cNvPr");
    c_nv.append_attribute("id") = n;
    c_nv.append_attribute("name") = name.c_str();
    nv.append_child("pic:cNvPicPr");
    auto fill = pic.append_child("pic:blipFill");
    // Names the picture by relationship id, not by file; parts() writes the entry that leads from
    // this id to the media part.
    fill.append_child("a:blip").append_attribute("r:embed") = rel.c_str();
    fill.append_child("a:stretch").append_child("a:fillRect");
    auto sp = pic.append_child("pic:spPr");
    auto xfrm = sp.append_child("a:xfrm");
    auto off = xfrm.append_child("a:off");
    off.append_attribute("x") = 0;
    off.append_attribute("y") = 0;
    auto ext = xfrm.append_child("a:ext");
    ext.append_attribute("cx") = cx;
    ext.append_attribute("cy") = cy;
    auto geom = sp.append_child("a:prstGeom");
    geom.append_attribute("prst") = "rect";
    geom.append_child("a:avLst");
  }

  // Package parts: name -> bytes, in the order they go into the archive.
  std::vector<std::pair<std::string, std::string>> parts() const {
    std::vector<std::pair<std::string, std::string>> out;
    // The png default covers the media parts, however many there are. The document part needs an
    // override because the xml default gives it just a general type.
    out.emplace_back("[Content_Types].xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                     "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                     "</Types>");
    // The package's entry point: a reader starts here to find which part is the main document.
    out.emplace_back("_rels/.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/officeDocument\" Target=\"word/document.xml\"/>"
                     "</Relationships>");
    out.emplace_back("word/document.xml", xml_text(doc_));
    pugi::xml_document rels;
    auto decl = rels.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    auto root = rels.append_child("Relationships");
    root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
    for (const auto& p : pictures_) {
      auto r = root.append_child("Relationship");
      r.append_attribute("Id") = p.rel.c_str();
      r.append_attribute("Type") = kImageRelType;
      // Targets are relative to the folder of the document part, so "media/image1.png" means
      // word/media/image1.png, the name under which the bytes are added below.
      r.append_attribute("Target") = ("media/" + p.name).c_str();
    }
    // Added even when there are no pictures, then with an empty Relationships root.
    out.emplace_back("word/_rels/document.xml.rels", xml_text(rels));
    for (const auto& p : pictures_) out.emplace_back("word/media/" + p.name, p.png);
    return out;
  }

 private:
  struct Picture {
    std::string rel, name, png;
  };
  pugi::xml_document doc_;
  // A handle into the tree that doc_ owns, not a tree of its own.
  pugi::xml_node body_;
  std::vector<Picture> pictures_;
};

// Write callback for stb_image_write. The context is the string given along with it, and appending
// makes the result right whether the encoder delivers its output in one call or several.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Works with two sizes: the one shown on the page, and the pixels stored, up to 1.5 times that for
// sharpness. An image of 1120 x 660 has s = 0.5 and is shown at 560 x 330; the stored limit is
// then 840 x 495, f is 0.75, and 840 x 495 pixels are kept.
void add_image(DocxBody& body, const DecodedImage& image) {
  int dw = kBoxWidth, dh = kBoxHeight;
  if (image.width > 0 && image.height > 0) {
    // The 1.0 keeps small images at their own size: 100 x 50 stays 100 x 50.
    double s = std::min({static_cast<double>(kBoxWidth) / image.width, static_cast<double>(kBoxHeight) / image.height, 1.0});
    // A very flat image must not vanish: at 5600 x 3 the scale is 0.1, and the height of 0.3
    // becomes 1.
    dw = export_parts::round_at_least_one(s * image.width);
    dh = export_parts::round_at_least_one(s * image.height);
  }
  const int tw = export_parts::round_at_least_one(dw * 1.5);
  const int th = export_parts::round_at_least_one(dh * 1.5);
  int width = image.width, height = image.height;
  if (image.width > tw || image.height > th) {
    double f = std::min(static_cast<double>(tw) / image.width, static_cast<double>(th) / image.height);
    width = export_parts::round_at_least_one(image.width * f);
    height = export_parts::round_at_least_one(image.height * f);
  }
  auto rgb = export_parts::rgb_scaled_down(image, width, height);
  std::string png;
  // An image without pixels or one that fails to encode is left out without an error, and the
  // export goes on.
  if (rgb.width <= 0 || rgb.height <= 0 ||
      !stbi_write_png_to_func(append_bytes, &png, rgb.width, rgb.height, 3, rgb.rgb.data(), rgb.width * 3))
    return;
  body.picture(std::move(png), dw, dh);
}

std::string zip_error_text(zip_error_t* error) { return std::string("docx archive: ") + zip_error_strerror(error); }

// The parts zipped into one archive held in memory.
Result<std::string> zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory) {
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return core::fail(text);
  }
  // Kept past zip_close, which writes the archive into it.
  zip_source_keep(memory);
  // Gives back the reference taken by zip_source_keep, on whichever return is reached.
  struct Drop {
    zip_source_t* source;
    ~Drop() { zip_source_free(source); }
  } drop{memory};

  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  if (!archive) {
    auto text = zip_error_text(&error);
    zip_error_fini(&error);
    return core::fail(text);
  }
  zip_error_fini(&error);
  for (const auto& [name, bytes] : parts) {
    // The last argument 0 leaves the bytes with the caller, and libzip reads them as late as
    // zip_close. The strings in parts must therefore stay alive and unchanged until then.
    zip_source_t* part = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!part || zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it still has to
      // be freed here.
      if (part) zip_source_free(part);
      // Copied before zip_discard, since the message belongs to the archive.
      std::string text = std::string("docx archive: ") + zip_strerror(archive);
      zip_discard(archive);
      return core::fail(text);
    }
  }
  // The parts are compressed and written at this point. A failed close leaves the archive open,
  // hence the discard.
  if (zip_close(archive) != 0) {
    std::string text = std::string("docx archive: ") + zip_strerror(archive);
    zip_discard(archive);
    return core::fail(text);
  }

  if (zip_source_open(memory) != 0) return core::fail(zip_error_text(zip_source_error(memory)));
  std::string out;
  char chunk[65536];
  zip_int64_t n;
  while ((n = zip_source_read(memory, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  // The loop ends on 0 at the end of the data and on a negative count for a read error; what was
  // read before an error is not returned.
  bool failed = n < 0;
  std::string text = failed ? zip_error_text(zip_source_error(memory)) : "";
  zip_source_close(memory);
  if (failed) return core::fail(text);
  return out;
}

}  // namespace

Status export_docx(const FullMeeting& meeting, const std::filesystem::path& path) {
  DocxBody body;
  body.paragraph(meeting.title, {.bold = true, .half_points = 36});
  body.empty_paragraph();
  auto section = [&](std::string_view heading, std::string_view text) {
    // A text of white space alone gives no heading either.
    if (core::text::trim(text).empty()) return;
    body.paragraph(heading, {.bold = true, .half_points = 28});
    for (auto line : export_parts::text_lines(text)) body.paragraph(line);
    body.empty_paragraph();
  };
  section("Summary", meeting.summary);
  section("Notes", meeting.notes);
  // Written unconditionally, unlike the sections above, even when no transcript items follow.
  body.paragraph("Transcript", {.bold = true, .half_points = 28});
  for (const auto& item : export_body(meeting)) {
    if (!item.image) {
      body.paragraph(item.line);
      continue;
    }
    // A capture that cannot be loaded or encoded leaves just its caption, which still marks its
    // place in the transcript.
    if (auto picture = load_capture(meeting.dir_path, item.image->rel_path)) add_image(body, *picture);
    body.paragraph(image_caption(*item.image), {.italic = true, .half_points = 18});
  }
  // An archive error returns here, before anything is done to the file at path.
  auto archive = TRY(zip_parts(body.parts()));
  return core::write_file_whole(path, archive);
}

}  // namespace store
