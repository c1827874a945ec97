<?php
// The record file of the PHP test server (tests/support/php_server.h): each
// record($bytes) appends $bytes hex-encoded, one a line, to the file named
// by CR_PHP_RECORD_FILE, which PhpServer::Received() reads back byte-exact.
// Nothing is written when the variable is not set.
function record($line) {
  $file = getenv('CR_PHP_RECORD_FILE');
  if ($file !== false && $file !== '') {
    file_put_contents($file, bin2hex($line) . "\n", FILE_APPEND | LOCK_EX);
  }
}
