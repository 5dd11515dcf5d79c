#!/usr/bin/env bash
# Keeps the layers of OrvelCore apart:
#   OrvelCore/Foundation includes only Foundation;
#   OrvelCore/Platform (and Platform/Linux) includes only Platform and Foundation;
#   a subsystem (any other folder but Shell) never includes Platform/Linux:
#   only the Shell builds the Linux platform.
# Every project include ("..." or <OrvelCore/...>) is looked at, so that a
# relative include cannot slip a subsystem in.
#
# usage: check-includes.sh [SOURCE_ROOT]   checks the tree (default: this repository)
#        check-includes.sh --self-test      checks that the check itself catches faults
set -uo pipefail

check() {
  local root=$1 status=0 file line target layer allowed
  for layer in Foundation Platform; do
    [ -d "$root/OrvelCore/$layer" ] || continue
    case $layer in
      Foundation) allowed='^OrvelCore/Foundation/' ;;
      Platform) allowed='^OrvelCore/(Platform|Foundation)/' ;;
    esac
    while IFS= read -r -d '' file; do
      while IFS= read -r line; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"${line#*:}")
        # System headers in angle brackets are not the project's.
        if [[ ${line#*:} =~ \<  && ! $target =~ ^OrvelCore/ ]]; then
          continue
        fi
        if [[ ! $target =~ $allowed ]]; then
          echo "${file#"$root"/}:${line%%:*}: the $layer layer includes \"$target\"" >&2
          status=1
        fi
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file")
    done < <(find "$root/OrvelCore/$layer" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
  done
  local dir name
  for dir in "$root"/OrvelCore/*/; do
    name=$(basename "$dir")
    case $name in Foundation | Platform | Shell) continue ;; esac
    while IFS= read -r line; do
      file=${line%%:*}
      line=${line#*:}
      target=$(sed -E 's/^[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$line")
      if [[ $target =~ (^|/)Platform/Linux/ ]]; then
        echo "${file#"$root"/}:${line%%:*}: the $name subsystem includes \"$target\"" >&2
        status=1
      fi
    done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -exec grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' {} +)
  done
  return $status
}

self_test() {
  local tmp failures=0 out
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  mkdir -p "$tmp/clean/OrvelCore/Foundation" "$tmp/clean/OrvelCore/Platform/Linux" "$tmp/clean/OrvelCore/Shell" \
    "$tmp/clean/OrvelCore/Settings"
  printf '#include "OrvelCore/Platform/Linux/LinuxPlatform.h"\n' >"$tmp/clean/OrvelCore/Shell/AppDelegate.cpp"
  printf '#include "OrvelCore/Platform/WidgetPicture.h"\n#include <gtkmm.h>\n' >"$tmp/clean/OrvelCore/Settings/View.cpp"
  printf '#include "OrvelCore/Foundation/Json.h"\n#include <glib.h>\n' >"$tmp/clean/OrvelCore/Foundation/A.cpp"
  printf '#include "OrvelCore/Platform/WebView.h"\n#include "OrvelCore/Foundation/Log.h"\n#include <webkit/webkit.h>\n' \
    >"$tmp/clean/OrvelCore/Platform/Linux/B.cpp"
  if ! out=$(check "$tmp/clean" 2>&1); then
    echo "self-test: a clean tree was refused: $out" >&2
    failures=$((failures + 1))
  fi

  # Each case: a file, its text, and the words the report must hold.
  local cases=(
    'OrvelCore/Foundation/Http.cpp|#include "OrvelCore/Shell/AppConfig.h"|Foundation layer includes "OrvelCore/Shell/AppConfig.h"'
    'OrvelCore/Foundation/Log.h|#include "OrvelCore/Platform/Platform.h"|Foundation layer includes "OrvelCore/Platform/Platform.h"'
    'OrvelCore/Foundation/Task.cpp|  #  include "Settings.h"|Foundation layer includes "Settings.h"'
    'OrvelCore/Platform/WebView.h|#include <OrvelCore/ExtensionHost/ExtensionSchemeHandler.h>|Platform layer includes "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"'
    'OrvelCore/Platform/Linux/LinuxPlatform.cpp|#include "OrvelCore/Shell/AppDelegate.h"|Platform layer includes "OrvelCore/Shell/AppDelegate.h"'
    'OrvelCore/Platform/Linux/WebEnvironment.cpp|#include "../../ExtensionHost/NetProxy.h"|Platform layer includes "../../ExtensionHost/NetProxy.h"'
    'OrvelCore/Settings/SettingsWindow.cpp|#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"|Settings subsystem includes "OrvelCore/Platform/Linux/WidgetSnapshot.h"'
    'OrvelCore/ScreenContext/View.cpp|#include "../Platform/Linux/LinuxPlatform.h"|ScreenContext subsystem includes "../Platform/Linux/LinuxPlatform.h"'
  )
  local entry path text expected n=0
  for entry in "${cases[@]}"; do
    IFS='|' read -r path text expected <<<"$entry"
    n=$((n + 1))
    rm -rf "$tmp/case$n" && cp -r "$tmp/clean" "$tmp/case$n"
    mkdir -p "$(dirname "$tmp/case$n/$path")"
    printf '%s\n' "$text" >>"$tmp/case$n/$path"
    if out=$(check "$tmp/case$n" 2>&1); then
      echo "self-test: not caught: $path: $text" >&2
      failures=$((failures + 1))
    elif [[ $out != *"$path"*"$expected"* ]]; then
      echo "self-test: $path: $text: the report does not name it: $out" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ] && echo "self-test: ${#cases[@]} faults caught, the clean tree passed"
  return $((failures > 0))
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit $?
fi
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
if check "$root"; then
  echo "layering: Foundation, Platform and the subsystems include only what they may"
else
  echo "layering: some files include a layer above their own (see above)" >&2
  exit 1
fi
