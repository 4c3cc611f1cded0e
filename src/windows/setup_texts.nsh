; The setup's own texts in each language it speaks (setup.nsi). ${APP} and ${VERSION} are filled
; in by makensis; "$\r$\n" is a line break.

LangString SETUP_CAPTION ${LANG_ENGLISH} "${APP} ${VERSION} Setup"
LangString SETUP_CAPTION ${LANG_GERMAN} "${APP} ${VERSION} Installation"
LangString SETUP_CAPTION ${LANG_SPANISH} "Instalación de ${APP} ${VERSION}"
LangString SETUP_CAPTION ${LANG_FRENCH} "Installation de ${APP} ${VERSION}"
LangString SETUP_CAPTION ${LANG_PORTUGUESEBR} "Instalação do ${APP} ${VERSION}"

LangString UNINSTALL_CAPTION ${LANG_ENGLISH} "Uninstall ${APP}"
LangString UNINSTALL_CAPTION ${LANG_GERMAN} "${APP} deinstallieren"
LangString UNINSTALL_CAPTION ${LANG_SPANISH} "Desinstalar ${APP}"
LangString UNINSTALL_CAPTION ${LANG_FRENCH} "Désinstaller ${APP}"
LangString UNINSTALL_CAPTION ${LANG_PORTUGUESEBR} "Desinstalar o ${APP}"

LangString WELCOME_TITLE ${LANG_ENGLISH} "Welcome to the ${APP} Setup"
LangString WELCOME_TITLE ${LANG_GERMAN} "Willkommen bei der Installation von ${APP}"
LangString WELCOME_TITLE ${LANG_SPANISH} "Le damos la bienvenida a la instalación de ${APP}"
LangString WELCOME_TITLE ${LANG_FRENCH} "Bienvenue dans l'installation de ${APP}"
LangString WELCOME_TITLE ${LANG_PORTUGUESEBR} "Bem-vindo à instalação do ${APP}"

LangString WELCOME_TEXT ${LANG_ENGLISH} "This installs ${APP} ${VERSION} for you alone; it needs no administrator.$\r$\n$\r$\nThe program keeps its settings, history and log in your AppData folder and saves downloads in your Downloads folder. It updates itself.$\r$\n$\r$\nIf an older version is running, close it first. Your settings are kept.$\r$\n$\r$\nClick Next to continue."
LangString WELCOME_TEXT ${LANG_GERMAN} "Hiermit wird ${APP} ${VERSION} nur für Sie installiert; Administratorrechte sind nicht nötig.$\r$\n$\r$\nDas Programm speichert seine Einstellungen, den Verlauf und das Protokoll in Ihrem AppData-Ordner und Downloads in Ihrem Ordner „Downloads“. Es aktualisiert sich selbst.$\r$\n$\r$\nLäuft eine ältere Version, schließen Sie sie zuerst. Ihre Einstellungen bleiben erhalten.$\r$\n$\r$\nKlicken Sie auf Weiter, um fortzufahren."
LangString WELCOME_TEXT ${LANG_SPANISH} "Se instalará ${APP} ${VERSION} solo para usted; no hacen falta permisos de administrador.$\r$\n$\r$\nEl programa guarda su configuración, el historial y el registro en su carpeta AppData, y las descargas en su carpeta Descargas. Se actualiza solo.$\r$\n$\r$\nSi hay una versión anterior abierta, ciérrela primero. Su configuración se conserva.$\r$\n$\r$\nHaga clic en Siguiente para continuar."
LangString WELCOME_TEXT ${LANG_FRENCH} "Ce programme installe ${APP} ${VERSION} pour vous seul ; aucun droit d'administrateur n'est nécessaire.$\r$\n$\r$\nLe programme conserve ses paramètres, son historique et son journal dans votre dossier AppData et enregistre les téléchargements dans votre dossier Téléchargements. Il se met à jour lui-même.$\r$\n$\r$\nSi une version plus ancienne est ouverte, fermez-la d'abord. Vos paramètres sont conservés.$\r$\n$\r$\nCliquez sur Suivant pour continuer."
LangString WELCOME_TEXT ${LANG_PORTUGUESEBR} "Este assistente instala o ${APP} ${VERSION} só para você; não é preciso ser administrador.$\r$\n$\r$\nO programa guarda as configurações, o histórico e o log na sua pasta AppData e salva os downloads na sua pasta Downloads. Ele se atualiza sozinho.$\r$\n$\r$\nSe uma versão mais antiga estiver aberta, feche-a antes. Suas configurações são mantidas.$\r$\n$\r$\nClique em Próximo para continuar."

LangString FOLDER_TEXT ${LANG_ENGLISH} "Setup will install ${APP} in the following folder. To install it in another folder, click Browse and choose it. A folder you can write to is needed; no administrator is asked."
LangString FOLDER_TEXT ${LANG_GERMAN} "${APP} wird in den folgenden Ordner installiert. Um es in einen anderen Ordner zu installieren, klicken Sie auf Durchsuchen und wählen Sie ihn aus. Sie müssen in den Ordner schreiben dürfen; Administratorrechte werden nicht angefordert."
LangString FOLDER_TEXT ${LANG_SPANISH} "${APP} se instalará en la carpeta siguiente. Para instalarlo en otra carpeta, haga clic en Examinar y elíjala. Hace falta una carpeta en la que pueda escribir; no se piden permisos de administrador."
LangString FOLDER_TEXT ${LANG_FRENCH} "${APP} va être installé dans le dossier ci-dessous. Pour l'installer dans un autre dossier, cliquez sur Parcourir et choisissez-le. Il faut un dossier dans lequel vous pouvez écrire ; aucun droit d'administrateur n'est demandé."
LangString FOLDER_TEXT ${LANG_PORTUGUESEBR} "O ${APP} será instalado na pasta abaixo. Para instalar em outra pasta, clique em Procurar e escolha-a. É preciso uma pasta em que você possa gravar; não é pedida permissão de administrador."

LangString START_NOW ${LANG_ENGLISH} "Start ${APP} now"
LangString START_NOW ${LANG_GERMAN} "${APP} jetzt starten"
LangString START_NOW ${LANG_SPANISH} "Iniciar ${APP} ahora"
LangString START_NOW ${LANG_FRENCH} "Lancer ${APP} maintenant"
LangString START_NOW ${LANG_PORTUGUESEBR} "Abrir o ${APP} agora"

LangString DESKTOP_SHORTCUT ${LANG_ENGLISH} "Create a desktop shortcut"
LangString DESKTOP_SHORTCUT ${LANG_GERMAN} "Verknüpfung auf dem Desktop erstellen"
LangString DESKTOP_SHORTCUT ${LANG_SPANISH} "Crear un acceso directo en el escritorio"
LangString DESKTOP_SHORTCUT ${LANG_FRENCH} "Créer un raccourci sur le Bureau"
LangString DESKTOP_SHORTCUT ${LANG_PORTUGUESEBR} "Criar um atalho na área de trabalho"

LangString SHORTCUT_DESCRIPTION ${LANG_ENGLISH} "Download video and audio from web pages and media links"
LangString SHORTCUT_DESCRIPTION ${LANG_GERMAN} "Videos und Audio von Webseiten und Medienlinks herunterladen"
LangString SHORTCUT_DESCRIPTION ${LANG_SPANISH} "Descargar vídeo y audio de páginas web y enlaces a medios"
LangString SHORTCUT_DESCRIPTION ${LANG_FRENCH} "Télécharger des vidéos et de l'audio depuis des pages web et des liens vers des médias"
LangString SHORTCUT_DESCRIPTION ${LANG_PORTUGUESEBR} "Baixar vídeo e áudio de páginas da web e de links de mídia"

LangString UNINSTALL_TEXT ${LANG_ENGLISH} "${APP} will be removed from the folder below, with its Start menu and desktop shortcuts and the copies of yt-dlp and Deno it fetched. Your settings, history, queue, log and downloads are kept: delete them yourself if you want them gone."
LangString UNINSTALL_TEXT ${LANG_GERMAN} "${APP} wird aus dem unten genannten Ordner entfernt, mit seinen Verknüpfungen im Startmenü und auf dem Desktop und den Kopien von yt-dlp und Deno, die es geladen hat. Ihre Einstellungen, der Verlauf, die Warteschlange, das Protokoll und Ihre Downloads bleiben erhalten: Löschen Sie sie selbst, wenn Sie sie nicht mehr brauchen."
LangString UNINSTALL_TEXT ${LANG_SPANISH} "${APP} se quitará de la carpeta siguiente, junto con sus accesos directos del menú Inicio y del escritorio y las copias de yt-dlp y Deno que descargó. Se conservan su configuración, el historial, la cola, el registro y las descargas: bórrelos usted si ya no los quiere."
LangString UNINSTALL_TEXT ${LANG_FRENCH} "${APP} va être supprimé du dossier ci-dessous, avec ses raccourcis du menu Démarrer et du Bureau et les copies de yt-dlp et de Deno qu'il a téléchargées. Vos paramètres, l'historique, la file d'attente, le journal et les téléchargements sont conservés : supprimez-les vous-même si vous n'en voulez plus."
LangString UNINSTALL_TEXT ${LANG_PORTUGUESEBR} "O ${APP} será removido da pasta abaixo, junto com os atalhos do menu Iniciar e da área de trabalho e as cópias do yt-dlp e do Deno que ele baixou. Suas configurações, o histórico, a fila, o log e os downloads são mantidos: apague-os você mesmo se não quiser mais."
