#include <algorithm>
#include <cerrno>

#include "dotfiles/dotfile.h"
#include "util/data_root.h"
#include "util/fs.h"
#include "util/hosts.h"
#include "util/log.h"
#include "util/path.h"
#include "util/process.h"
#include "util/text.h"

namespace jev::dotfiles {

namespace {

bool exists(const std::string& path) { return util::exists(path).value_or(false); }

// Runs git with `args` for at most `timeout`. The error reads like "exit
// status 128" or "timed out after 30s"; `output` is its standard output, and
// `reason` the last lines of its standard error, terminal-safe on one line.
// git must never wait for a password: a private repository fails instead.
struct GitRun {
  std::optional<Error> err;
  std::string output;
  std::string reason;
};
GitRun runGit(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  auto git = util::process::lookPath("git");
  if (!git) return {Error("cannot start git: not found on PATH"), "", ""};
  args.insert(args.begin(), *git);
  std::vector<std::pair<std::string, std::string>> env = {{"GIT_TERMINAL_PROMPT", "0"}};
  // ssh asks on the terminal itself (a host key, a passphrase): in batch
  // mode it fails instead, unless the user chose how git runs ssh.
  if (util::getenvOr("GIT_SSH_COMMAND").empty() && util::getenvOr("GIT_SSH").empty()) {
    env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  }
  auto out = util::process::runCaptured({.argv = args, .env = util::process::environWith(env), .timeout = timeout});
  if (!out) return {out.error(), "", ""};
  std::string reason = util::process::reasonFromText(out->err);
  if (out->timedOut) return {errorf("timed out after {}", util::formatDuration(timeout)), out->out, reason};
  if (!out->status.success()) return {Error(util::process::describe(out->status)), out->out, reason};
  return {std::nullopt, out->out, reason};
}

}  // namespace

std::optional<std::string> gitOrigin(const std::string& dir, const GitTimeouts& git) {
  if (!isGitRepo(dir)) return std::nullopt;
  GitRun run = runGit({"-C", dir, "config", "--get", "remote.origin.url"}, git.Other);
  if (run.err) return std::nullopt;
  return std::string(util::trimSpace(run.output));
}

Result<std::string> cloneDir(const std::string& jevRoot, const std::string& id) {
  // A blank id is refused too: it would name the dotfiles folder itself.
  if (util::trimSpace(id).empty() || !util::path::checkElement("dotfile id", id)) {
    return fail(errorf("invalid dotfile id {}: must be a single path element", util::goQuote(id)));
  }
  return util::DataRoot(jevRoot).dotfileDir(id);
}

bool isGitRepo(const std::string& dir) { return exists(util::path::Join({dir, ".git"})); }

Result<std::string> normalizeRepoURL(const std::string& repo) {
  if (repo.starts_with("https://") || repo.starts_with("git@") || repo.starts_with("ssh://")) return repo;
  // Any other scheme (http, git, file, ext, ...) is refused: putting
  // "https://" in front of it would never clone, and git would run some of
  // them as given.
  if (repo.find("://") != std::string::npos) {
    return fail(errorf("unsupported repository address {}: use https://, ssh://, git@host:owner/repo or owner/repo",
                       util::goQuote(repo)));
  }
  if (std::count(repo.begin(), repo.end(), '/') == 1 && repo.find('.') == std::string::npos) {
    return "https://" + util::hosts::githubWeb() + "/" + repo;
  }
  return "https://" + repo;
}

Result<std::string> resolveSource(const Dotfile& df, const std::string& jevRoot, const GitTimeouts& git, bool offline) {
  if (!df.SourceDir.empty()) {
    auto present = util::exists(df.SourceDir);
    if (!present) return fail(errorf("source dir {}: {}", df.SourceDir, present.error()));
    if (!*present) {
      return fail(errorf("source dir {}: {}", df.SourceDir, Error::fromErrno("stat", df.SourceDir, ENOENT)));
    }
    return df.SourceDir;
  }
  auto target = cloneDir(jevRoot, df.ID);
  if (!target) return fail(target.error());
  if (df.SourceRepo.empty()) return target;

  if (isGitRepo(*target) && offline) {
    util::logf(util::standardLog(), "dotfiles: offline mode: git is not run; using {} as it is", *target);
    return target;
  }
  if (isGitRepo(*target)) {
    GitRun pull = runGit({"-C", *target, "pull", "--ff-only"}, git.Fetch);
    if (pull.err) {
      util::logf(util::standardLog(), "dotfiles: git pull {}: {} ({})", *target, *pull.err, pull.reason);
    }
    return target;
  }
  auto normalized = normalizeRepoURL(df.SourceRepo);
  if (!normalized) return fail(normalized.error());
  const std::string& url = *normalized;
  if (offline) return fail(errorf("offline mode: {} is not in the cache", url));
  if (auto st = util::mkdirAll(util::path::Dir(*target), 0755); !st) {
    return fail(errorf("create dotfiles dir: {}", st.error()));
  }
  // "--" keeps any address from being read as an option.
  GitRun clone = runGit({"clone", "--depth", "1", "--", url, *target}, git.Fetch);
  if (clone.err) return fail(errorf("git clone {}: {} ({})", url, *clone.err, clone.reason));
  util::logf(util::standardLog(), "dotfiles: cloned {} \xE2\x86\x92 {}", url, *target);
  return target;
}

adapter::MergeStrategy parseMergeStrategy(const std::string& s) {
  std::string lower = util::asciiLower(s);
  if (lower == "skip" || lower == "force" || lower == "append") return lower;
  return "backup";
}

std::string findSourceFile(const std::string& repoDir, const std::string& targetName) {
  std::string bare = targetName.starts_with(".") ? targetName.substr(1) : targetName;
  for (const std::string& candidate :
       {util::path::Join({repoDir, targetName}), util::path::Join({repoDir, bare}),
        util::path::Join({repoDir, "config", targetName}), util::path::Join({repoDir, "config", bare})}) {
    if (util::fileExists(candidate)) return candidate;
  }
  return "";
}

std::string expandTarget(const std::string& target, const std::string& homeDir) {
  if (target.starts_with("/")) return target;
  return util::path::Join({homeDir, target});
}

std::vector<adapter::DotfileSpec> buildSpecs(const Dotfile& df, const std::string& sourceDir,
                                             const std::string& homeDir, std::vector<Error>* refused) {
  std::vector<adapter::DotfileSpec> specs;
  // A repository's file may be a link to a secret elsewhere (~/.ssh/id_rsa)
  // or lie under a linked directory: its bytes never reach the home.
  auto add = [&](const std::string& source, const std::string& target, const adapter::MergeStrategy& strategy) {
    if (isPlaceableFile(sourceDir, source)) {
      specs.push_back({source, target, strategy});
    } else if (refused) {
      refused->push_back(errorf("{}: not a file inside the repository", source));
    }
  };
  if (!df.Mappings.empty()) {
    for (const FileMapping& m : df.Mappings) {
      std::string source = util::path::Join({sourceDir, m.Source});
      if (!exists(source)) continue;
      add(source, expandTarget(m.Target, homeDir), parseMergeStrategy(m.MergeStrategy));
    }
    return specs;
  }
  for (const std::string& name : df.Files) {
    std::string source = findSourceFile(sourceDir, name);
    if (source.empty()) continue;
    add(source, expandTarget(name, homeDir), "backup");
  }
  return specs;
}

Result<ApplyResult> Apply(const Dotfile& df, const ApplyOptions& opts) {
  ApplyResult result{.DotfileID = df.ID};
  auto source = resolveSource(df, opts.JEVRoot, opts.Git, opts.Offline);
  if (!source) return fail(errorf("dotfiles: resolve source for {}: {}", df.ID, source.error()));
  result.ClonedTo = *source;
  std::vector<Error> refused;
  std::vector<adapter::DotfileSpec> specs = buildSpecs(df, *source, opts.HomeDir, &refused);
  for (const Error& err : refused) {
    util::logf(util::standardLog(), "dotfiles: {}: {}", df.ID, err);
    if (!result.Err) result.Err = errorf("dotfiles: {}: {}", df.ID, err);
  }
  if (specs.empty()) return result;
  auto applied = opts.Adapter->ApplyDotfiles(specs, adapter::InstallOptions{});
  if (!applied) return fail(errorf("dotfiles: apply {}: {}", df.ID, applied.error()));
  for (const adapter::ApplyResult& r : *applied) {
    if (r.Applied) result.Applied.push_back(r.Spec.TargetPath);
    if (r.Err && !result.Err) result.Err = r.Err;
  }
  return result;
}

}  // namespace jev::dotfiles
