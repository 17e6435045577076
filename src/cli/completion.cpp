// `jev completion <shell>`: a completion script written from the command
// table of this very binary, so that every command and option it knows is
// offered. Ids are not written into the script: it asks `jev __complete
// <kind>` for them at completion time, so they follow the catalog and the
// installed tools.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/actions.h"
#include "cli/app.h"
#include "cli/command_support.h"
#include "util/log.h"
#include "util/text.h"

namespace jev::cli {

namespace {

// A command, or the application itself (path ""), as a completion sees it.
struct entry {
  // The app's entry is the only one with an empty path. Top-level commands have a one-word path,
  // subcommands "parent name".
  std::string path;  // "", "install", "config install"
  // The path of the enclosing command; "" for top-level commands and also for the app's own entry.
  std::string parent;
  // The command's one-line usage, which fish shows as the description of its name.
  std::string usage;
  std::vector<std::string> names;    // what names it where it stands: its name
  std::vector<std::string> aliases;  // "-i", "--install"
  std::vector<std::string> options;  // every option word, help included
  // The words of value-taking options: after one of them, bash and zsh offer nothing, so the value
  // is typed freely.
  std::vector<std::string> valueOptions;
  // The pointers refer to the App's Command::Flags or to the static help flag in addFlags, so they
  // stay valid while ctx.app lives.
  std::vector<std::pair<std::string, const Flag*>> flags;  // for descriptions
  std::string kind;                                        // what its arguments are: a `__complete` kind, "files" or ""
};

// The arguments of the commands that take ids, files or a shell name.
std::string argumentKind(const std::string& path) {
  // Keyed by the whole path: "inspect" gets "tools", while "config inspect" and every path not
  // listed get "", which offers no arguments.
  static const std::map<std::string, std::string> kinds = {
      {"install", "tools"},        {"inspect", "tools"},     {"update", "installed"},
      {"remove", "installed"},     {"apply", "profiles"},    {"verify", "files"},
      {"config install", "files"}, {"completion", "shells"}, {"mirror", "files"},
  };
  auto it = kinds.find(path);
  return it == kinds.end() ? "" : it->second;
}

// "k" gives "-k", "key" gives "--key". The same rule decides whether fishOption writes -s or -l.
std::string optionWord(const std::string& name) { return name.size() == 1 ? "-" + name : "--" + name; }

void addFlags(entry& e, const std::vector<Flag>& flags) {
  // Static, so the pointer kept in e.flags outlives the call. Every entry offers it, the app's
  // entry included.
  static const Flag help{"help", "h", false, "Show help"};
  std::vector<const Flag*> all;
  for (const Flag& f : flags) all.push_back(&f);
  all.push_back(&help);
  for (const Flag* f : all) {
    for (const std::string& name : {f->Name, f->Alias}) {
      // An option word already present is skipped, so the first flag that claims it decides
      // whether it takes a value.
      if (name.empty() || std::ranges::find(e.options, optionWord(name)) != e.options.end()) continue;
      e.options.push_back(optionWord(name));
      if (f->TakesValue) e.valueOptions.push_back(optionWord(name));
    }
    // Recorded for every flag, whether or not its words were added above.
    e.flags.emplace_back(f->Name, f);
  }
}

std::vector<std::string> aliasWords(const std::map<std::string, commandAlias>& table, const std::string& name) {
  auto it = table.find(name);
  if (it == table.end()) return {};
  std::vector<std::string> words;
  // The short form appears only when there is a letter: "install" gives "-i" and "--install",
  // while "mirror" gives just "--mirror".
  if (!it->second.Short.empty()) words.push_back("-" + it->second.Short);
  words.push_back("--" + it->second.Long);
  return words;
}

entry entryOf(const Command& c, const std::string& parent, std::vector<std::string> aliases) {
  entry e;
  e.path = parent.empty() ? c.Name : parent + " " + c.Name;
  e.parent = parent;
  e.usage = c.Usage;
  e.names = {c.Name};
  e.aliases = std::move(aliases);
  e.kind = argumentKind(e.path);
  addFlags(e, c.Flags);
  return e;
}

// The application first, then each command before its subcommands; names
// starting with "_" are the scripts' own helpers and are not offered.
std::vector<entry> entriesOf(const App& app) {
  // Starts with one default entry, the application: empty path and parent. childrenOf and
  // stepFunction rely on it being at index 0.
  std::vector<entry> all(1);
  addFlags(all[0], app.Flags);
  for (const Command& c : app.Commands) {
    // Skips "__complete" along with any subcommands it could have.
    if (c.Name.starts_with("_")) continue;
    all.push_back(entryOf(c, "", aliasWords(topCommandAliases(), c.Name)));
    for (const Command& s : c.Subcommands) {
      std::vector<std::string> aliases;
      // Only config's subcommands have aliases; catalog's subcommands get none.
      if (c.Name == "config") aliases = aliasWords(configSubcommandAliases(), s.Name);
      all.push_back(entryOf(s, c.Name, std::move(aliases)));
    }
  }
  return all;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // Plain spaces with no quoting. The scripts split the result on spaces again, so no word may
  // contain one.
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// `s` in single quotes for sh, zsh and fish alike (no text of ours holds a
// quote, but a description may).
std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  // Each quote closes the string, adds an escaped quote, and reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string fishQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// One `case` whose arms print a text for a path, for sh and zsh.
std::string caseFunction(const std::string& name, const std::vector<entry>& all,
                         std::string (*text)(const std::vector<entry>&, const entry&)) {
  std::string out = name + "() {\n  case $1 in\n";
  for (const entry& e : all) {
    std::string t = text(all, e);
    // An empty text gives no arm, so the function prints nothing for that path, and the scripts
    // read that as "none". The app's arm has pattern '', which matches an empty $1.
    if (!t.empty()) out += fmt::format("    {}) printf '%s\\n' {} ;;\n", singleQuoted(e.path), singleQuoted(t));
  }
  return out + "  esac\n}\n";
}

std::vector<const entry*> childrenOf(const std::vector<entry>& all, const entry& e) {
  std::vector<const entry*> out;
  for (const entry& c : all) {
    // Without the address check, the app's entry would be its own child, since its parent ""
    // equals its path "".
    if (&c != &all[0] && c.parent == e.path) out.push_back(&c);
  }
  return out;
}

std::string namesOf(const std::vector<entry>& all, const entry& e) {
  std::vector<std::string> words;
  // At the root this gives every top-level name; for "config" it gives "install inspect"; for a
  // leaf it gives "", so no arm is written.
  for (const entry* c : childrenOf(all, e)) words.insert(words.end(), c->names.begin(), c->names.end());
  return joined(words);
}

// A command's options, and the aliases of the commands below it.
std::string optionsOf(const std::vector<entry>& all, const entry& e) {
  std::vector<std::string> words = e.options;
  // The aliases of child commands are offered as options because rewriteAliasArgs turns "-i" into
  // "install" in that place.
  for (const entry* c : childrenOf(all, e)) {
    for (const std::string& a : c->aliases) {
      if (std::ranges::find(words, a) == words.end()) words.push_back(a);
    }
  }
  return joined(words);
}

// These two adapters fit caseFunction's function-pointer type and ignore the table.
std::string valueOptionsOf(const std::vector<entry>&, const entry& e) { return joined(e.valueOptions); }
std::string kindOf(const std::vector<entry>&, const entry& e) { return e.kind; }

// _jev_step PATH WORD: the command path WORD leads to from PATH, or nothing.
std::string stepFunction(const std::vector<entry>& all) {
  std::string out = "_jev_step() {\n  case \"$1|$2\" in\n";
  for (const entry& e : all) {
    // The app is never the result of a step, so it gets no arm.
    if (e.path.empty()) continue;
    std::vector<std::string> arms;
    for (const auto* words : {&e.names, &e.aliases}) {
      // For "config install" the arms are 'config|install', 'config|-i' and 'config|--install'.
      // Words that match no arm print nothing, so options and arguments leave the path unchanged.
      for (const std::string& w : *words) arms.push_back(singleQuoted(e.parent + "|" + w));
    }
    out += fmt::format("    {}) printf '%s\\n' {} ;;\n", fmt::join(arms, "|"), singleQuoted(e.path));
  }
  return out + "  esac\n}\n";
}

// What bash and zsh share: the table as functions of the command path.
std::string shellTables(const std::vector<entry>& all) {
  // Five shell functions of a command path: _jev_step, _jev_names, _jev_options,
  // _jev_value_options and _jev_kind, which kBashMain and kZshMain call.
  return stepFunction(all) + caseFunction("_jev_names", all, namesOf) + caseFunction("_jev_options", all, optionsOf) +
         caseFunction("_jev_value_options", all, valueOptionsOf) + caseFunction("_jev_kind", all, kindOf);
}

// Walks the words before the cursor with _jev_step. A word starting with "-" gets options; the
// word after a value option gets nothing; then the names of subcommands if there are any;
// otherwise files or the ids of the kind. Ids come from the jev that is being typed, with a
// leading ~ expanded.
const char* const kBashMain = R"sh(
# The ids of a kind, one a line, from the jev being completed.
_jev_ids() {
  local jev=${COMP_WORDS[0]}
  "${jev/#\~/$HOME}" __complete "$1" 2>/dev/null
}

# Adds the words of standard input that start with $1, each quoted for the
# command line: bash inserts a candidate as it stands, and an id from a
# file must not become a command.
_jev_add() {
  local w q
  while IFS= read -r w; do
    [[ -n $w && $w == "$1"* ]] || continue
    printf -v q '%q' "$w"
    COMPREPLY+=("$q")
  done
}

_jev() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path= next i kind
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    next=$(_jev_step "$path" "${COMP_WORDS[i]}")
    [[ -n $next ]] && path=$next
  done
  if [[ $cur == -* ]]; then
    _jev_add "$cur" < <(_jev_options "$path" | tr ' ' '\n')
    return
  fi
  [[ " $(_jev_value_options "$path") " == *" $prev "* ]] && return
  local names
  names=$(_jev_names "$path")
  if [[ -n $names ]]; then
    _jev_add "$cur" < <(printf '%s\n' "$names" | tr ' ' '\n')
    return
  fi
  kind=$(_jev_kind "$path")
  case $kind in
    '') ;;
    files)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    *) _jev_add "$cur" < <(_jev_ids "$kind") ;;
  esac
}

complete -F _jev jev
)sh";

// The same steps as bash. zsh's words start at 1, so the loop starts at 2. ${=...} splits on
// spaces, (f) splits the id output on newlines, and ${~words[1]} lets the typed jev path expand.
const char* const kZshMain = R"sh(
_jev() {
  local cur=${words[CURRENT]} prev=${words[CURRENT-1]} cmdpath= next i kind opts names
  for ((i = 2; i < CURRENT; i++)); do
    next=$(_jev_step "$cmdpath" "${words[i]}")
    [[ -n $next ]] && cmdpath=$next
  done
  if [[ $cur == -* ]]; then
    opts=$(_jev_options "$cmdpath")
    compadd -- ${=opts}
    return
  fi
  [[ " $(_jev_value_options "$cmdpath") " == *" $prev "* ]] && return
  names=$(_jev_names "$cmdpath")
  if [[ -n $names ]]; then
    compadd -- ${=names}
    return
  fi
  kind=$(_jev_kind "$cmdpath")
  case $kind in
    '') ;;
    files) _files ;;
    *) compadd -- ${(f)"$(${~words[1]} __complete $kind 2>/dev/null)"} ;;
  esac
}

# Loaded from $fpath this file is _jev's body; sourced it registers it.
if [[ ${funcstack[1]} == _jev ]]; then
  _jev "$@"
else
  compdef _jev jev
fi
)sh";

std::string bashScript(const std::vector<entry>& all) {
  return "# bash completion for jev: source <(jev completion bash)\n\n" + shellTables(all) + kBashMain;
}

std::string zshScript(const std::vector<entry>& all) {
  // The "#compdef jev" first line is what lets zsh's completion system load the file from $fpath.
  return "#compdef jev\n# zsh completion for jev: source <(jev completion zsh), or save it as _jev in $fpath\n\n" +
         shellTables(all) + kZshMain;
}

// __jev_path drops the command word and steps through the rest. `complete -c jev -f` turns off
// files by default, so files are offered only where fishEntry adds -F.
const char* const kFishHelpers = R"sh(
# The command path of the words before the cursor: "", "install", "config install".
function __jev_path
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l p ''
    for w in $tokens
        set -l next (__jev_step "$p" "$w")
        test -n "$next"; and set p $next
    end
    printf '%s\n' "$p"
end

function __jev_at
    set -l p (__jev_path)
    test "$p" = "$argv[1]"
end

complete -c jev -f
)sh";

std::string fishStep(const std::vector<entry>& all) {
  std::string out = "function __jev_step\n    switch \"$argv[1]|$argv[2]\"\n";
  for (const entry& e : all) {
    if (e.path.empty()) continue;
    std::vector<std::string> arms;
    for (const auto* words : {&e.names, &e.aliases}) {
      for (const std::string& w : *words) arms.push_back(fishQuoted(e.parent + "|" + w));
    }
    // A fish case accepts several patterns separated by spaces. Its echo gives the path, as printf
    // does in the sh version.
    out += fmt::format("        case {}\n            echo {}\n", fmt::join(arms, " "), fishQuoted(e.path));
  }
  return out + "    end\nend\n";
}

// A `complete` line offering `what` where the words before the cursor lead
// to `path`.
std::string fishLine(const std::string& path, const std::string& what) {
  // Quoted twice: the path inside the __jev_at call, then the whole call as one -n argument.
  // "config" gives -n '__jev_at \'config\''.
  return fmt::format("complete -c jev -n {} {}\n", fishQuoted("__jev_at " + fishQuoted(path)), what);
}

std::string fishOption(const std::string& path, const std::string& name, const std::string& usage, bool value) {
  // A one-letter name becomes -s and a longer one -l; -r marks an option that must be followed by
  // a value.
  std::string option = fmt::format("-{} {}", name.size() == 1 ? "s" : "l", name);
  return fishLine(path, fmt::format("{}{} -d {}", option, value ? " -r" : "", fishQuoted(usage)));
}

std::string fishEntry(const std::vector<entry>& all, const entry& e) {
  std::string out;
  for (const auto& [name, f] : e.flags) {
    for (const std::string& n : {f->Name, f->Alias}) {
      if (!n.empty()) out += fishOption(e.path, n, f->Usage, f->TakesValue);
    }
  }
  for (const entry* c : childrenOf(all, e)) {
    out += fishLine(e.path, fmt::format("-a {} -d {}", fishQuoted(c->names[0]), fishQuoted(c->usage)));
    for (const std::string& a : c->aliases) {
      // The dashes are stripped: "-i" gives "i", written as -s i; "--install" gives "install",
      // written as -l install. An alias that is already one of this entry's options is skipped.
      std::string name = a.substr(a.starts_with("--") ? 2 : 1);
      if (std::ranges::find(e.options, a) == e.options.end()) out += fishOption(e.path, name, c->usage, false);
    }
  }
  if (e.kind == "files") out += fishLine(e.path, "-F");
  if (!e.kind.empty() && e.kind != "files") {
    // Fish runs this command substitution at completion time, with the "jev" found on PATH, not
    // the path that was typed.
    out += fishLine(e.path, fmt::format("-a {}", fishQuoted("(jev __complete " + e.kind + " 2>/dev/null)")));
  }
  return out;
}

std::string fishScript(const std::vector<entry>& all) {
  std::string out = "# fish completion for jev: jev completion fish > ~/.config/fish/completions/jev.fish\n\n";
  out += fishStep(all) + kFishHelpers;
  for (const entry& e : all) out += "\n" + fishEntry(all, e);
  return out;
}

// The ids of `kind`, sorted and each once.
Result<std::set<std::string>> idsOf(engine::Api& e, const std::string& kind) {
  // A std::set sorts the ids, and a tool id in several installed records is printed once.
  std::set<std::string> ids;
  if (kind == "tools") {
    auto tools = e.Catalog();
    if (!tools) return fail(tools.error());
    for (const catalog::Tool& t : *tools) ids.insert(t.ID);
  } else if (kind == "installed") {
    auto records = e.InstalledRecords();
    if (!records) return fail(records.error());
    for (const metadata::InstalledTool& r : *records) ids.insert(r.ToolID);
  } else if (kind == "profiles") {
    auto profiles = e.Profiles();
    if (!profiles) return fail(profiles.error());
    for (const profiles::Profile& p : *profiles) ids.insert(p.ID);
  } else {
    // "shells" is named here, but completeIDsAction answers it before this function is reached.
    return fail(errorf("unknown kind {}: choose tools, installed, profiles or shells", util::goQuote(kind)));
  }
  return ids;
}

}  // namespace

Status completionAction(Context& ctx) {
  if (ctx.Args().size() != 1) return fail(Error("usage: jev completion <bash|zsh|fish>"));
  const std::string& shell = ctx.Args()[0];
  // Built from the running App, so the script matches this binary's command table.
  std::vector<entry> all = entriesOf(ctx.app);
  std::string script;
  if (shell == "bash") {
    script = bashScript(all);
  } else if (shell == "zsh") {
    script = zshScript(all);
  } else if (shell == "fish") {
    script = fishScript(all);
  } else {
    return fail(errorf("unknown shell {}: choose bash, zsh or fish", util::goQuote(shell)));
  }
  fmt::print("{}", script);  // a failed write throws, with its cause
  return {};
}

// Runs at each Tab: reads local files only and logs nothing.
Status completeIDsAction(Context& ctx) {
  if (ctx.Args().size() != 1) return fail(Error("usage: jev __complete <tools|installed|profiles|shells>"));
  // A fixed list, answered without making an engine.
  if (ctx.Args()[0] == "shells") {
    std::fputs("bash\nfish\nzsh\n", stdout);
    return {};
  }
  // Turns the log off even when --verbose or JEV_VERBOSE had turned it on, before the engine is
  // made.
  util::standardLog().setOutput(nullptr);
  auto e = newEngine();
  if (!e) return fail(wrapInitEngineErr(e.error()));
  auto ids = idsOf(**e, ctx.Args()[0]);
  if (!ids) return fail(ids.error());
  for (const std::string& id : *ids) fmt::print("{}\n", id);
  return {};
}

}  // namespace jev::cli
