# Runs once CPack has made the .deb, before it copies it to the build
# directory. CPack gives each member of the package's ar archive the mode
# of the file it wrote, and so the packer's umask: every member gets 0644,
# as dpkg-deb gives them, so that the package is the same bytes under any
# umask. The mode is an 8-byte field at offset 40 of each 60-byte member
# header. Perl is essential on Debian, where the package is made.
# The archive is checked whole before a byte is written: one that is not
# as expected fails the build untouched, never half rewritten.
foreach(deb ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND perl -e [[
my $file = $ARGV[0];
open(my $deb, '+<:raw', $file) or die "$file: $!\n";
my $end = -s $deb;
read($deb, my $magic, 8) // die "$file: $!\n";
$magic eq "!<arch>\n" or die "$file: not an ar archive: it does not start with !<arch>\\n\n";
my @headers;
for (my $at = 8; $at < $end;) {
    my $member = "$file: member " . (@headers + 1) . " at byte $at";
    seek($deb, $at, 0) or die "$member: $!\n";
    my $got = read($deb, my $header, 60) // die "$member: $!\n";
    $got == 60 or die "$member: the file ends $got bytes into its 60-byte header\n";
    substr($header, 58, 2) eq "`\n" or die "$member: header does not end in `\\n\n";
    my $field = substr($header, 48, 10);
    $field =~ /^([0-9]+) *$/ or die "$member: size field '$field' is not a decimal number\n";
    my $size = $1 + 0;
    push @headers, $at;
    $at += 60 + $size + $size % 2;
    $at <= $end or die "$member: its $size bytes (with padding) run past the end of the file\n";
}
for my $at (@headers) {
    seek($deb, $at + 40, 0) && print $deb '100644  ' or die "$file: $!\n";
}
close($deb) or die "$file: $!\n";
]] ${deb} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
