# Prints the folder where the interpreter running this looks for packages
# installed under the prefix given: Debian's dist-packages folders for /usr
# and /usr/local, else PREFIX/lib/pythonX.Y/site-packages.
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
if prefix == "/usr/local" and sysconfig.get_default_scheme() == "posix_local":
    print(sysconfig.get_path("platlib"))
elif prefix == "/usr" and os.path.isdir("/usr/lib/python3/dist-packages"):
    print("/usr/lib/python3/dist-packages")
else:
    print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
