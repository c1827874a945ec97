<?php
// A site whose pages fail in the ways a run report must show, for the
// command-line report tests; PHP's built-in server runs it as the router of
// a document root the test fills with its sitemaps. Every request is
// recorded as "METHOD URI" (tests/support/php_record.php); the cache-delete
// script adds " shanchuurl=" and the field as PHP decoded it.
//   *.txt                the files of the document root, {site} replaced by
//                        this server's root address; a missing one is a 404
//   /del.php             the cache-delete script: 500 for an address that
//                        holds "missing", else "ok"
//   /missing.php         404
//   /cut.php             announces 1000 bytes and sends 5
//   /news_<n>/           column page n; from page 3 on the list stops changing
//   /flaky_<n>.php       503 for its first n requests, then a page (the count
//                        is kept beside the document root)
//   /down.php            always 503
//   anything else        a small page naming the address
require __DIR__ . '/../php_record.php';

$uri = $_SERVER['REQUEST_URI'];
$method = $_SERVER['REQUEST_METHOD'];
$site = 'http://' . $_SERVER['HTTP_HOST'] . '/';
$path = parse_url($uri, PHP_URL_PATH);

if ($path === '/del.php') {
  $url = isset($_POST['shanchuurl']) ? $_POST['shanchuurl'] : '(missing)';
  record($method . ' ' . $uri . ' shanchuurl=' . $url);
  header('Content-Type: text/plain');
  if (strpos($url, 'missing') !== false) {
    http_response_code(500);
    echo 'cannot delete';
  } else {
    echo 'ok';
  }
  return true;
}
record($method . ' ' . $uri);

if (preg_match('#\.txt$#', $path)) {
  $file = $_SERVER['DOCUMENT_ROOT'] . $path;
  if (!is_file($file)) {
    http_response_code(404);
    echo 'no sitemap here';
    return true;
  }
  header('Content-Type: text/plain');
  echo str_replace('{site}', $site, file_get_contents($file));
  return true;
}
if ($path === '/missing.php') {
  http_response_code(404);
  echo 'not found';
  return true;
}
if (preg_match('#^/flaky_([0-9]+)\.php$#', $path, $m)) {
  $counter = dirname($_SERVER['DOCUMENT_ROOT']) . '/flaky_' . $m[1] . '.count';
  $seen = is_file($counter) ? (int)file_get_contents($counter) : 0;
  file_put_contents($counter, (string)($seen + 1));
  if ($seen < (int)$m[1]) {
    http_response_code(503);
    echo 'busy';
    return true;
  }
}
if ($path === '/down.php') {
  http_response_code(503);
  echo 'down';
  return true;
}
if ($path === '/cut.php') {
  header('Content-Length: 1000');
  echo 'short';
  flush();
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
