// The name of the installed web style; each style ships its own.
window.CGI_STYLE_NAME = "Default";
