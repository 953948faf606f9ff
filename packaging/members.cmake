# Runs once CPack has made the .deb, before it copies it to the build
# directory. CPack gives each member of the package's ar archive the mode
# of the file it wrote, and so the packer's umask: every member gets 0644,
# as dpkg-deb gives them, so that the package is the same bytes under any
# umask. The mode is an 8-byte field at offset 40 of each 60-byte member
# header. Perl is essential on Debian, where the package is made.
foreach(deb ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND perl -e [[
open(my $deb, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
for (my $at = 8; seek($deb, $at, 0) && read($deb, my $header, 60) == 60;) {
    seek($deb, $at + 40, 0) && print $deb '100644  ' or die "$ARGV[0]: $!\n";
    my $size = substr($header, 48, 10) + 0;
    $at += 60 + $size + $size % 2;
}
close($deb) or die "$ARGV[0]: $!\n";
]] ${deb} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
