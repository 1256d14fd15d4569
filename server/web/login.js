// The login of a shared server: on success the server sets the session cookies and the day view opens.
document.getElementById("login").addEventListener("submit", async (event) => {
  event.preventDefault();
  const status = document.getElementById("status");
  const response = await fetch("/api/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ account: document.getElementById("account").value,
                           password: document.getElementById("password").value }),
  });
  if (response.ok) {
    location.href = "/";
    return;
  }
  const body = await response.json().catch(() => ({}));
  status.textContent = body.error || `${response.status} ${response.statusText}`;
  status.hidden = false;
});
