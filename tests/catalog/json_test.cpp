#include <gtest/gtest.h>

#include "catalog/loader.h"
#include "catalog/tool.h"
#include "util/json.h"

namespace jev::catalog {
namespace {

TEST(CatalogJsonTest, EmptyValuesAreOmittedOrNull) {
  Tool t;
  t.ID = "x";
  t.Name = "X";
  // Category and tags are omitted while empty, but description is written as "" and an empty
  // versions list as null.
  EXPECT_EQ(util::json::marshal(toJson(t)), R"({"id":"x","name":"X","description":"","versions":null})");

  ToolVersion v;
  v.Version = "1";
  v.InstallMethods.push_back(InstallMethod{.Type = "apt"});
  t.Versions.push_back(v);
  // Version and method flags are written even when false, and the method's unset platforms become
  // null.
  EXPECT_EQ(util::json::marshal(toJson(t)),
            R"({"id":"x","name":"X","description":"","versions":[{"version":"1","major_version":0,"is_latest":false,)"
            R"("install_methods":[{"type":"apt","platforms":null,"bubble_compatible":false}],"installed":false}]})");
}

// The YAML lists arm64 before amd64, but the output has amd64 first, so binaries are ordered by
// key.
TEST(CatalogJsonTest, FullRecordKeepsDeclarationOrder) {
  auto tool = parseTool(R"(id: nmap
name: Nmap <scanner>
description: d
category: security
tags: [net]
versions:
  - version: '7.94'
    major_version: 7
    is_latest: true
    release_date: '2023'
    binaries:
      linux-arm64: {url: u2, sha256: s2, size: 2}
      linux-amd64: {url: u1, sha256: s1, size: 1}
    install_methods:
      - {type: http, platforms: [linux-amd64], bubble_compatible: true, url: u, sha256: s, size: 3, package: p,
         binary_name: b, link_name: l, data_dirs: [d], pgp_key_url: k, pgp_sig_url: g}
)");
  ASSERT_TRUE(tool);
  // Installed is set by hand after parsing, and comes last in each version object.
  tool->Versions[0].Installed = true;
  EXPECT_EQ(util::json::marshal(toJson(*tool)),
            R"({"id":"nmap","name":"Nmap \u003cscanner\u003e","description":"d","category":"security","tags":["net"],)"
            R"("versions":[{"version":"7.94","major_version":7,"is_latest":true,"release_date":"2023",)"
            R"("binaries":{"linux-amd64":{"url":"u1","sha256":"s1","size":1},)"
            R"("linux-arm64":{"url":"u2","sha256":"s2","size":2}},)"
            R"("install_methods":[{"type":"http","platforms":["linux-amd64"],"bubble_compatible":true,"url":"u",)"
            R"("sha256":"s","size":3,"package":"p","binary_name":"b","link_name":"l","data_dirs":["d"],)"
            R"("pgp_key_url":"k",)"
            R"("pgp_sig_url":"g"}],"installed":true}]})");
}

// format and bin_path follow url and appear only when set, on a method and on a binary alike.
TEST(CatalogJsonTest, FormatAndBinPathTravelWhenSet) {
  InstallMethod m{.Type = "http", .URL = "u", .Format = "tar.xz", .BinPath = "package/bin/x"};
  EXPECT_EQ(util::json::marshal(toJson(m)),
            R"({"type":"http","platforms":null,"bubble_compatible":false,"url":"u","format":"tar.xz",)"
            R"("bin_path":"package/bin/x"})");
  EXPECT_EQ(util::json::marshal(toJson(Binary{.URL = "u", .Format = "raw"})),
            R"({"url":"u","sha256":"","size":0,"format":"raw"})");
}

}  // namespace
}  // namespace jev::catalog
