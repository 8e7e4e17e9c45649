console.log("main chunk");
