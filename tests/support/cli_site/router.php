<?php
// A small site for the command-line tests, served by PHP's built-in server
// with this file as its router. Every request is appended, hex-encoded, one
// a line, to the file named by CR_PHP_RECORD_FILE as "METHOD URI"; the
// cache-delete script adds "shanchuurl=" and the field's value as PHP
// decoded it. The sitemaps are bytes in code page 936, as a site in China
// serves them.
//   /sitemap.txt, /sitemapday.txt  the files beside this one, with {site}
//                                  replaced by this server's root address
//   /aepiwewoewowe.php             the cache-delete script (POST)
//   /news_<n>/                     column page n; from page 3 on the list
//                                  stops changing
//   anything else                  a small page naming the address
require __DIR__ . '/../php_record.php';

$uri = $_SERVER['REQUEST_URI'];
$method = $_SERVER['REQUEST_METHOD'];
$site = 'http://' . $_SERVER['HTTP_HOST'] . '/';
$path = parse_url($uri, PHP_URL_PATH);

if ($path === '/aepiwewoewowe.php') {
  record($method . ' ' . $uri . ' shanchuurl=' .
         (isset($_POST['shanchuurl']) ? $_POST['shanchuurl'] : '(missing)'));
  header('Content-Type: text/plain');
  echo 'ok';
  return true;
}
record($method . ' ' . $uri);

if ($path === '/sitemap.txt' || $path === '/sitemapday.txt') {
  header('Content-Type: text/plain');
  echo str_replace('{site}', $site, file_get_contents(__DIR__ . $path));
  return true;
}
if (preg_match('#^/news_([0-9]+)/$#', $path, $m)) {
  $shown = min((int)$m[1], 3);
  header('Content-Type: text/html; charset=utf-8');
  echo "<html><body><h1>news, list {$shown}</h1>";
  echo "<a href=\"{$site}news_{$m[1]}/\">page_{$m[1]}</a></body></html>";
  return true;
}
header('Content-Type: text/html; charset=utf-8');
echo '<html><body>page ' . htmlspecialchars($uri) . '</body></html>';
return true;
