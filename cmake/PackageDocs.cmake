# SPDX-License-Identifier: Apache-2.0
# The documentation every Debian package carries, made at configure time from
# the version and the licences: copyright (machine-readable) and the
# changelog of this native package, compressed as Debian's policy asks.
set(docs ${PROJECT_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${docs})
file(WRITE ${docs}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: seclabel

Files: *
Copyright: 2027 The seclabel developers
License: Apache-2.0

Files: usr/include/CLI/*
Comment: CLI11, compiled into the seclabel tool (see NOTICES)
Copyright: 2017-2021 University of Cincinnati, developed by Henry Schreiner
 under NSF AWARD 1414736 and by the respective contributors
License: BSD-3-clause

Files: usr/include/nlohmann/*
Comment: nlohmann-json, compiled into the seclabel tool (see NOTICES)
Copyright: 2013-2022 Niels Lohmann
License: Expat

License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the \"License\"); you may not
 use this software except in compliance with the License.
 .
 On Debian systems, the full text of the Apache License, Version 2.0 can be
 found in the file `/usr/share/common-licenses/Apache-2.0'.

License: BSD-3-clause
 The full text is in /usr/share/doc/seclabel/NOTICES.

License: Expat
 The full text is in /usr/share/doc/seclabel/NOTICES.
")
string(TIMESTAMP seclabel_changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${docs}/changelog
"seclabel (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: see CHANGELOG.md of the sources.

 -- seclabel developers <seclabel@example.org>  ${seclabel_changelog_date}
")
find_program(SECLABEL_GZIP gzip REQUIRED)
execute_process(COMMAND ${SECLABEL_GZIP} -9n -c ${docs}/changelog
                OUTPUT_FILE ${docs}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
