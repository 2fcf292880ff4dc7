#!/bin/sh
# Stand-in extra, not in the real image: Node and npm. The "Install Node" setup step brings
# them into the app container at run time (the Node distribution's setup script, then apt);
# nothing can be downloaded here, so the stand-in has them already and the step finds them.
set -eu
ln -s /opt/stand-in-node/node /usr/bin/node
ln -s ../share/nodejs/npm/bin/npm-cli.js /usr/bin/npm
ln -s ../share/nodejs/npm/bin/npx-cli.js /usr/bin/npx
