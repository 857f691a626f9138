# Checks that every "}  // namespace NAME" comment closes the namespace it
# names, brace for brace. clang-format keeps such comments where they are even
# when it has misread the code above them (clang-format 14 reads a variable
# named `import` or `module` as the C++20 keyword and joins the lines after
# it), so a misplaced comment is the trace of a block it has mangled.
# Usage: awk -f check-namespaces.awk FILE...; prints each fault, exit 1 on any.
function fault(msg) {
  printf "%s:%d: %s\n", FILENAME, FNR, msg
  bad = 1
}
FNR == 1 {
  if (n > 0 && prev != "") fault_at(prev)
  depth = 0; n = 0; inBlock = 0; prev = FILENAME
}
function fault_at(file) {
  printf "%s: %d namespace(s) not closed at the end of the file\n", file, n
  bad = 1
}
{
  line = $0
  hasClose = 0; closeName = ""
  if (match(line, /}[ \t]*\/\/[ \t]*namespace([ \t]+[A-Za-z_0-9:]+)?[ \t]*$/)) {
    hasClose = 1
    c = substr(line, RSTART, RLENGTH)
    sub(/^}[ \t]*\/\/[ \t]*namespace[ \t]*/, "", c)
    sub(/[ \t]+$/, "", c)
    closeName = c
  }
  # Drop block comments, strings, character literals and line comments.
  out = ""
  while (line != "") {
    if (inBlock) {
      p = index(line, "*/")
      if (p == 0) { line = ""; break }
      line = substr(line, p + 2); inBlock = 0; continue
    }
    if (match(line, /\/\*|\/\/|"|'/) == 0) { out = out line; break }
    out = out substr(line, 1, RSTART - 1)
    tok = substr(line, RSTART, RLENGTH)
    line = substr(line, RSTART + RLENGTH)
    if (tok == "/*") { inBlock = 1 }
    else if (tok == "//") { line = "" }
    else {
      # a literal: skip to its closing quote, minding backslashes
      while (line != "") {
        ch = substr(line, 1, 1)
        if (ch == "\\") { line = substr(line, 3); continue }
        line = substr(line, 2)
        if (ch == tok) break
      }
      out = out tok tok
    }
  }
  if (out ~ /^[ \t]*#/) next  # preprocessor lines
  lastClose = 0
  for (i = 1; i <= length(out); i++) if (substr(out, i, 1) == "}") lastClose = i
  for (i = 1; i <= length(out); i++) {
    ch = substr(out, i, 1)
    if (ch == "{") {
      before = substr(out, 1, i - 1)
      if (match(before, /(^|[^A-Za-z_0-9])namespace([ \t]+[A-Za-z_0-9:]+)?[ \t]*$/)) {
        nm = substr(before, RSTART, RLENGTH)
        sub(/^[^n]*namespace[ \t]*/, "", nm); sub(/[ \t]+$/, "", nm)
        n++; nsDepth[n] = depth; nsName[n] = nm
      }
      depth++
    } else if (ch == "}") {
      depth--
      isNs = n > 0 && nsDepth[n] == depth
      if (isNs) { name = nsName[n]; n-- }
      if (i == lastClose && hasClose) {
        if (!isNs) fault("\"// namespace" (closeName == "" ? "" : " " closeName) "\" is on a brace that closes no namespace (clang-format may have misread the code above)")
        else if (name != closeName) fault("\"// namespace" (closeName == "" ? "" : " " closeName) "\" closes namespace " (name == "" ? "(anonymous)" : name))
      }
    }
  }
}
END {
  if (n > 0) fault_at(prev)
  exit bad
}
