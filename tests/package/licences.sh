#!/usr/bin/env bash
# Checks that a package carries the licences of what others made in it: every
# library (*.dll, *.so*) and font (*.ttf, *.otf) in FOLDER is named by a
# paragraph of COPYRIGHT (Debian's machine-readable copyright format, whose
# last matching Files paragraph decides) other than the catch-all "Files: *",
# that paragraph's licence has a paragraph of its own with its text or where
# to find it, and every text it names is there: a file beside COPYRIGHT, or
# one of /usr/share/common-licenses/.
#   tests/package/licences.sh COPYRIGHT FOLDER
# COPYRIGHT's paths are relative to FOLDER, with / or \ as separators.
# Prints what is missing and exits 1, or exits 0.
set -euo pipefail
copyright=$1
folder=$2
texts=$(dirname "$copyright")
[ -f "$copyright" ] || { echo "licences: no $copyright"; exit 1; }
problems=()

# The paragraphs: "Files" patterns and "License" first lines, by paragraph.
files=()
licences=()
declare -A licence_body=()
current_files=; current_licence=; body=; in_licence=0
end_paragraph() {
    if [ -n "$current_files" ]; then
        files+=("$current_files"); licences+=("$current_licence")
    elif [ -n "$current_licence" ]; then
        licence_body[$current_licence]=$body
    fi
    current_files=; current_licence=; body=; in_licence=0
}
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case $line in
        '') end_paragraph ;;
        'Files: '*) current_files=${line#Files: }; in_licence=0 ;;
        'License: '*) current_licence=${line#License: }; in_licence=1 ;;
        ' '*) [ "$in_licence" = 0 ] || body+="$line"$'\n' ;;
        *) in_licence=0 ;;
    esac
done < "$copyright"
end_paragraph

# The licence of `path` (relative to the folder): that of the last paragraph
# whose patterns match it, and the patterns that matched.
licence_of() {
    local path=$1 i pattern patterns found=
    for i in "${!files[@]}"; do
        read -r -a patterns <<<"${files[$i]//\\//}"
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053  # a pattern, unquoted on purpose
            if [[ $path == $pattern ]]; then found=$i; fi
        done
    done
    [ -n "$found" ] && printf '%s\n%s\n' "${licences[$found]}" "${files[$found]}"
}

count=0
while IFS= read -r path; do
    count=$((count + 1))
    if ! match=$(licence_of "$path"); then
        problems+=("$path: no paragraph names it")
        continue
    fi
    licence=$(sed -n 1p <<<"$match")
    [ "$(sed -n 2p <<<"$match")" != "*" ] || problems+=("$path: only \"Files: *\" (the tool's own licence) names it")
    [ -n "${licence_body[$licence]:-}" ] || problems+=("$path: its licence $licence has no paragraph of its own with its text")
done < <(cd "$folder" && find . -type f \( -name '*.dll' -o -name '*.so*' -o -name '*.ttf' -o -name '*.otf' \) | sed 's|^\./||' | sort)
[ "$count" -gt 0 ] || problems+=("no library or font in $folder: the wrong folder?")

for licence in "${!licence_body[@]}"; do
    # The texts a licence paragraph points to.
    for text in $(grep -oE '[A-Za-z0-9._-]+\.(txt|sh)\b|/usr/share/common-licenses/[A-Za-z0-9.+-]+[A-Za-z0-9+]' \
                  <<<"${licence_body[$licence]}"); do
        case $text in
            /*) [ -f "$text" ] || problems+=("$licence: no $text") ;;
            *) [ -s "$texts/$text" ] || problems+=("$licence: no $text beside $(basename "$copyright")") ;;
        esac
    done
done

if [ ${#problems[@]} -gt 0 ]; then
    printf 'licences: %s\n' "${problems[@]}"
    exit 1
fi
echo "licences: the $count libraries and fonts of $(basename "$folder") are named, with their licences' texts"
