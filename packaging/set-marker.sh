#!/usr/bin/env bash
# Copies a program with its packaging marker set to another installer kind: the marker
# is a same-length text in the program's data (an optimised build may hold it more than once:
# every copy is set), so the copy differs in those three letters only.
#   set-marker.sh IN.exe OUT.exe KIND      (KIND: DEB, RPM, APP, MSI or NSS)
set -euo pipefail
in=$1 out=$2 kind=$3
case $kind in DEB | RPM | APP | MSI | NSS) ;; *) echo "set-marker.sh: unknown kind $kind" >&2; exit 2 ;; esac
KIND=$kind perl -0777 -pe '
  my $n = s/OMBREL_PACKAGE_KIND_IS__(?:UNK|DEB|RPM|APP|MSI|NSS)/OMBREL_PACKAGE_KIND_IS__$ENV{KIND}/g;
  die "set-marker.sh: the program holds no packaging marker\n" if $n < 1;
' "$in" >"$out.tmp"
mv "$out.tmp" "$out"
