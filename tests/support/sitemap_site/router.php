<?php
// A site with XML sitemaps for the command-line tests, served by PHP's
// built-in server with this file as its router. Every request is recorded
// as "METHOD URI" (tests/support/php_record.php); the cache-delete script
// adds "shanchuurl=" and the field's value as PHP decoded it.
//   /*.xml, /*.txt        the files beside this one, {site} replaced by
//                         this server's root address and {dir} by the
//                         directory of these files
//   /*.gz                 the file without ".gz", so replaced, then
//                         gzip-compressed
//   /aepiwewoewowe.php    the cache-delete script (POST)
//   /news_<n>/            column page n; from page 3 on the list stops
//                         changing
//   anything else         a small page naming the address
require __DIR__ . '/../php_record.php';

$uri = $_SERVER['REQUEST_URI'];
$method = $_SERVER['REQUEST_METHOD'];
$site = 'http://' . $_SERVER['HTTP_HOST'] . '/';
$path = parse_url($uri, PHP_URL_PATH);

if ($path === '/aepiwewoewowe.php') {
  record($method . ' ' . $uri . ' shanchuurl=' .
         (isset($_POST['shanchuurl']) ? $_POST['shanchuurl'] : '(missing)'));
  echo 'ok';
  return true;
}
record($method . ' ' . $uri);

$compressed = substr($path, -3) === '.gz';
$file = __DIR__ . '/' . basename($compressed ? substr($path, 0, -3) : $path);
if (preg_match('#^/[a-z0-9_-]+\.(xml|txt)(\.gz)?$#', $path) && is_file($file)) {
  $body = str_replace(['{site}', '{dir}'], [$site, __DIR__], file_get_contents($file));
  if ($compressed) {
    header('Content-Type: application/gzip');
    echo gzencode($body);
  } else {
    header('Content-Type: ' . (substr($path, -4) === '.xml' ? 'application/xml' : 'text/plain'));
    echo $body;
  }
  return true;
}
if (preg_match('#^/[a-z0-9_-]+\.(xml|txt)(\.gz)?$#', $path)) {
  http_response_code(404);
  echo '<html><body>not found</body></html>';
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
