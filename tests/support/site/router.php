<?php
// Router of the test site served by PHP's built-in server. It records every
// request as "REQ METHOD URI" in the file named by CR_PHP_RECORD_FILE (hex,
// one a line, as the test server reads it back), then answers:
//   /sitemap.txt, /sitemapday.txt  the files beside it with {site} replaced
//                                  by this server's root address
//   /aepiwewoewowe.php             the cache-delete script
//   /<column>_<n>/                 page n of a column (see $columns)
//   anything else                  a small page naming the address
require __DIR__ . '/../php_record.php';

$uri = $_SERVER['REQUEST_URI'];
record('REQ ' . $_SERVER['REQUEST_METHOD'] . ' ' . $uri);

$site = 'http://' . $_SERVER['HTTP_HOST'] . '/';
$path = parse_url($uri, PHP_URL_PATH);

if ($path === '/sitemap.txt' || $path === '/sitemapday.txt') {
  header('Content-Type: text/plain');
  echo str_replace('{site}', $site, file_get_contents(__DIR__ . $path));
  return;
}
if ($path === '/aepiwewoewowe.php') {
  require __DIR__ . '/aepiwewoewowe.php';
  return;
}

// Columns and their number of distinct pages; later pages repeat the last
// one except for their own address and page number.
$columns = array('news' => 3, 'about' => 1);
if (preg_match('#^/([a-z]+)_([0-9]+)/$#', $path, $m) && isset($columns[$m[1]])) {
  $shown = min((int)$m[2], $columns[$m[1]]);
  header('Content-Type: text/html; charset=utf-8');
  echo "<html><body><h1>{$m[1]} list {$shown}</h1>";
  echo "<a href=\"{$site}{$m[1]}_{$m[2]}/\">this page</a> page_{$m[2]}";
  echo "</body></html>";
  return;
}

header('Content-Type: text/html; charset=utf-8');
echo '<html><body>page ' . htmlspecialchars($uri) . '</body></html>';
