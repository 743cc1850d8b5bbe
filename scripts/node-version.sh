# The Node.js that builds the settings page (sourced by setup-debian.sh and
# test-web.sh, not run): 20.19 or newer, with npm.
min_node_major=20
min_node_minor=19

# Why the node and npm on PATH cannot build the page; nothing when they can.
node_problem() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "node or npm not found"
    return
  fi
  local version major minor
  version=$(node --version 2>/dev/null) || true
  version=${version#v}
  major=${version%%.*}
  minor=${version#*.}
  minor=${minor%%.*}
  if ! [[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] ||
    ((major < min_node_major || (major == min_node_major && minor < min_node_minor))); then
    echo "Node.js $version is older than $min_node_major.$min_node_minor"
  fi
}
