#!/usr/bin/env bash
# The link checker against a small tree of pages: each broken link is found with its reason,
# and what only looks like a link (code, addresses with a scheme) or is a valid heading is not.
# Usage: check_doc_links_test.sh PATH/TO/check-doc-links
set -euo pipefail
checker="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs/screenshots"
: >"$tree/docs/screenshots/pic.png"
cat >"$tree/docs/PAGE.md" <<'MD'
# Page

## Prebuilt archives in `../shared/windows-cache`

## Notes

## Notes

## Журнал операций

<a id="by-hand"></a>
MD

# A page whose links are all sound, including the ones the checker must not take for links.
cat >"$tree/GOOD.md" <<'MD'
# Good

[page](docs/PAGE.md), [code-span heading](docs/PAGE.md#prebuilt-archives-in-sharedwindows-cache),
[second of two](docs/PAGE.md#notes-1), [Cyrillic](docs/PAGE.md#журнал-операций),
[explicit anchor](docs/PAGE.md#by-hand), [own heading](#good), [folder](docs/),
![picture](docs/screenshots/pic.png "title"), [web](https://example.com/NOPE.md),
`[in a code span](NOPE.md)`

```
[in a code block](NOPE.md)
```

[ref]: docs/PAGE.md
MD

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

out="$(KIV_DOC_ROOT="$tree" bash "$checker" "$tree/GOOD.md" 2>&1)" || fail "sound links reported: $out"

# One broken link per page: the link, and what the checker must say about it.
cases=(
  "[gone](docs/NOPE.md)|no such file docs/NOPE.md"
  "![gone](docs/screenshots/nope.png)|no such file docs/screenshots/nope.png"
  "[bad anchor](docs/PAGE.md#no-such-heading)|no heading #no-such-heading in docs/PAGE.md"
  "[third of two](docs/PAGE.md#notes-2)|no heading #notes-2 in docs/PAGE.md"
  "[own](#missing)|no heading #missing in BAD.md"
  "[out](../outside.md)|leads outside the repository"
  "[absolute](/docs/PAGE.md)|absolute path"
  "[ref]: docs/NOPE.md|no such file docs/NOPE.md"
  "<img src=\"docs/nope.png\">|no such file docs/nope.png"
  "[empty]()|empty link"
)
for entry in "${cases[@]}"; do
  link="${entry%%|*}"
  want="${entry#*|}"
  printf '# Bad\n\nText before.\n\n%s\n' "$link" >"$tree/BAD.md"
  if out="$(KIV_DOC_ROOT="$tree" bash "$checker" "$tree/BAD.md" 2>&1)"; then
    fail "$link: not reported"
  elif [[ "$out" != *"BAD.md:5: "*"$want"* ]]; then
    fail "$link: expected \"BAD.md:5: … $want\", got: $out"
  fi
done

# Without page arguments it checks the tree's own pages; a broken one fails the run.
git -C "$tree" init -q
printf '# Bad\n\n[gone](docs/NOPE.md)\n' >"$tree/BAD.md"
if out="$(KIV_DOC_ROOT="$tree" bash "$checker" 2>&1)"; then
  fail "a broken page of the tree not found: $out"
fi

[ "$failures" = 0 ] || exit 1
echo "check-doc-links: every case as expected"
