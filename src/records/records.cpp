#include "records/records.h"

#include "util/json.h"

namespace jev::adapter {

using util::json::Json;

Json toJson(const DotfileSpec& spec) {
  Json j = Json::object();
  j["SourcePath"] = spec.SourcePath;
  j["TargetPath"] = spec.TargetPath;
  j["MergeStrategy"] = spec.MergeStrategy;
  return j;
}

Json toJson(const ApplyResult& result) {
  Json j = Json::object();
  j["Spec"] = toJson(result.Spec);
  j["Applied"] = result.Applied;
  j["BackupPath"] = result.BackupPath;
  j["Skipped"] = result.Skipped;
  j["Err"] = result.Err ? Json::object() : Json(nullptr);
  return j;
}

Json toJson(const InstallResult& result) {
  Json j = Json::object();
  j["ToolID"] = result.ToolID;
  j["Version"] = result.Version;
  j["InstallDir"] = result.InstallDir;
  j["Symlinks"] = Json(result.Symlinks);
  j["DotfileResults"] = result.DotfileResults ? util::json::arrayOf(*result.DotfileResults) : Json(nullptr);
  return j;
}

}  // namespace jev::adapter
