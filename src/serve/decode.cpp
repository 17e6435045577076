#include "serve/decode.h"

namespace jev::serve {

namespace {

void readMethod(Reader& r, catalog::InstallMethod& m) {
  r.text("type", m.Type).texts("platforms", m.Platforms).boolean("bubble_compatible", m.BubbleCompat);
  r.text("url", m.URL).text("sha256", m.SHA256).integer("size", m.Size).text("package", m.Package);
  r.text("binary_name", m.BinaryName).texts("data_dirs", m.DataDirs);
  r.text("pgp_key_url", m.PGPKeyURL).text("pgp_sig_url", m.PGPSigURL);
}

void readToolRef(Reader& r, profiles::ToolRef& ref) { r.text("id", ref.ID).integer("major_version", ref.MajorVersion); }

void readMapping(Reader& r, dotfiles::FileMapping& m) {
  r.text("source", m.Source).text("target", m.Target).text("merge_strategy", m.MergeStrategy);
}

}  // namespace

void readToolVersion(Reader& r, catalog::ToolVersion& v) {
  r.text("version", v.Version).integer("major_version", v.MajorVersion).boolean("is_latest", v.IsLatest);
  r.text("release_date", v.ReleaseDate).boolean("installed", v.Installed);
  r.entries("binaries", [&](const std::string& platform, Reader& b) {
    catalog::Binary& bin = v.Binaries[platform];
    b.text("url", bin.URL).text("sha256", bin.SHA256).integer("size", bin.Size);
  });
  r.objects("install_methods", v.InstallMethods, readMethod);
}

void readTool(Reader& r, catalog::Tool& t) {
  r.text("id", t.ID).text("name", t.Name).text("description", t.Description).text("category", t.Category);
  r.texts("tags", t.Tags).objects("versions", t.Versions, readToolVersion);
}

void readProfile(Reader& r, profiles::Profile& p) {
  r.text("id", p.ID).text("name", p.Name).text("description", p.Description).text("category", p.Category);
  r.text("course_code", p.CourseCode).texts("tools", p.Tools).objects("tool_refs", p.ToolRefs, readToolRef);
  r.texts("dotfiles", p.Dotfiles).text("version", p.Version).boolean("installed", p.Installed);
}

void readDotfile(Reader& r, dotfiles::Dotfile& d) {
  r.text("id", d.ID).text("name", d.Name).text("description", d.Description).text("tool_id", d.ToolID);
  r.text("version", d.Version).texts("files", d.Files).objects("mappings", d.Mappings, readMapping);
  r.text("source_repo", d.SourceRepo).text("source_dir", d.SourceDir);
  r.boolean("is_curated", d.IsCurated).boolean("installed", d.Installed);
}

void readScannedConfig(Reader& r, engine::ScannedDotfileConfig& c) {
  r.text("name", c.Name).text("source", c.Source).text("target", c.Target);
  r.text("merge_strategy", c.MergeStrategy).boolean("is_script", c.IsScript);
}

}  // namespace jev::serve
