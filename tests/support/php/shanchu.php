<?php
// A site's cache-delete script as tests meet it: takes the form field
// "shanchuurl" of a POST, appends it hex-encoded (byte-exact, one a line) to
// the file named by CR_PHP_RECORD_FILE, and answers with what it received,
// also hex-encoded, one "key=value" a line.
require __DIR__ . '/../php_record.php';

header('Content-Type: text/plain');
$url = isset($_POST['shanchuurl']) ? $_POST['shanchuurl'] : null;
if ($url !== null) record($url);
$headers = function_exists('getallheaders') ? getallheaders() : array();
$lines = array(
    'method' => $_SERVER['REQUEST_METHOD'],
    'uri' => $_SERVER['REQUEST_URI'],
    'shanchuurl' => $url === null ? '-' : bin2hex($url),
    'body' => bin2hex(file_get_contents('php://input')),
    'content_type' => isset($_SERVER['CONTENT_TYPE']) ? $_SERVER['CONTENT_TYPE'] : '',
    'user_agent' => isset($_SERVER['HTTP_USER_AGENT']) ? $_SERVER['HTTP_USER_AGENT'] : '',
    'referer' => isset($_SERVER['HTTP_REFERER']) ? $_SERVER['HTTP_REFERER'] : '',
    'accept_language' => isset($_SERVER['HTTP_ACCEPT_LANGUAGE']) ? $_SERVER['HTTP_ACCEPT_LANGUAGE'] : '',
    'cookie' => isset($_SERVER['HTTP_COOKIE']) ? $_SERVER['HTTP_COOKIE'] : '',
);
foreach ($lines as $key => $value) {
    echo $key, '=', $value, "\n";
}
